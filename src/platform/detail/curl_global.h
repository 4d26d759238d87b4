// SPDX-License-Identifier: MIT
#pragma once
// libcurl's process-wide set-up. Internal to src/platform.
namespace rd::detail {

// curl_global_init once per process, before the first handle is made.
void ensure_curl_initialised();

}  // namespace rd::detail
