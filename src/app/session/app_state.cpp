// SPDX-License-Identifier: MIT
#include "app/session/app_state.h"

namespace rd::app {

AccountState& account_state() {
  static AccountState state;
  return state;
}

UpdateState& update_state() {
  static UpdateState state;
  return state;
}

void clear_shared_state() {
  AccountState& a = account_state();
  a.session_cookies.set({});
  a.registration_cookies.set({});
  Text().swap(a.csrf_token);
  Text().swap(a.vip_expiry);
  a.is_vip = false;
  UpdateState& u = update_state();
  Text().swap(u.update_info);
  Text().swap(u.download_url);
  // A worker still running goes with the process; never block the exit on it.
  if (u.download_thread.joinable()) u.download_thread.detach();
}

}  // namespace rd::app
