// SPDX-License-Identifier: MIT
#pragma once
// The records of the login and of the update, shared by the windows and their
// workers; the session (session.h) holds them.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "web/cookie_text.h"

namespace rd::app {

struct AccountState {
  // Each cookie text carries its own lock: the GUI thread and workers read and
  // replace them concurrently.
  SharedCookieText session_cookies;
  SharedCookieText registration_cookies;
  // Written once by the login on the GUI thread, before any worker that reads them.
  Text csrf_token;
  Text vip_expiry;
  bool is_vip = false;
};

struct UpdateState {
  Text update_info;
  Text download_url;
  std::thread download_thread;  // the download worker, kept so a confirmed close can stop it
  std::atomic<bool> stop_download{false};
  std::FILE* download_file = nullptr;
};

}  // namespace rd::app
