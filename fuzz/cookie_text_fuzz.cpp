// SPDX-License-Identifier: MIT
// libFuzzer target for the cookie text of the rewriting service: the Set-Cookie
// collector over arbitrary response headers and the merge of arbitrary cookie
// texts. Input: headers \0 cookie text \0 new cookie text.
// Checked: no collected item spans a line; the merge result is the caller's text
// and stays within the cookie-text limits.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "web/cookie_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = rd_fuzz::pieces(data, size, 3);
  const rd::Text collected = rd::collect_set_cookies(parts[0]);
  if (collected.find("\r\n") != rd::Text::npos) __builtin_trap();  // an item never spans a line

  rd::Text cookies = parts[1];
  rd::Text fresh = parts[2];
  const rd::Text merged = rd::merge_cookie_text(cookies, fresh);
  if (merged != cookies) __builtin_trap();  // the result is what the caller's text now holds
  if (merged.size() > rd::kMaxCookieTextBytes) __builtin_trap();
  if (rd::split(merged, "; ").size() > rd::kMaxCookieItems) __builtin_trap();

  rd::Text again = collected;
  rd::Text once = parts[1];
  rd::merge_cookie_text(once, again);

  (void)rd::join_distinct(merged, "; ");
  (void)rd::cookie_name(merged);
  return 0;
}
