// SPDX-License-Identifier: MIT
#include "platform/detail/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace rd::detail {

void ensure_curl_initialised() {
  static std::once_flag once;
  // std::call_once makes concurrent first callers wait until the single global init has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace rd::detail
