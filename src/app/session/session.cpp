// SPDX-License-Identifier: MIT
#include "app/session/session.h"

namespace rd::app {

Session::Session() : environment_(program_update_environment()) {}

Session::~Session() {
  if (update_.download_thread.joinable()) update_.download_thread.detach();
}

void Session::reset_update_environment() { environment_ = program_update_environment(); }

void Session::clear_shared_state() {
  account_.session_cookies.set({});
  account_.registration_cookies.set({});
  Text().swap(account_.csrf_token);
  Text().swap(account_.vip_expiry);
  account_.is_vip = false;
  Text().swap(update_.update_info);
  Text().swap(update_.download_url);
  // A worker still running goes with the process; never block the exit on it.
  if (update_.download_thread.joinable()) update_.download_thread.detach();
}

}  // namespace rd::app
