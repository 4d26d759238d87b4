// SPDX-License-Identifier: MIT
// libFuzzer target for HttpClient's scanners of raw response headers: the
// Set-Cookie scanner (response_cookies, response_cookie, the cookie store it
// feeds) and `location`, resolved against the current URL.
// Input: raw headers \0 cookie name \0 current URL \0 starting cookie store.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "titles/http_client.h"
#include "web/cookie_text.h"

namespace rd {

// Puts a response's state in place without a network exchange.
struct HttpClientTestAccess {
  static void set_response(HttpClient& client, Text raw_headers, Text url) {
    client.raw_headers_ = std::move(raw_headers);
    client.current_url_ = std::move(url);
    client.connected_host_ = "127.0.0.1";
    client.connected_port_ = 8482;
  }
};

}  // namespace rd

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rd::HttpClient* client = new rd::HttpClient();  // one session, as in the program
  const auto parts = rd_fuzz::pieces(data, size, 4);
  rd::HttpClientTestAccess::set_response(*client, parts[0], parts[2]);

  const rd::Text all = client->response_cookies();
  if (all.find("\r\n") != rd::Text::npos) __builtin_trap();
  if (all.size() > rd::kMaxCookieTextBytes) __builtin_trap();  // a cookie text like any other
  (void)client->response_cookie(parts[1]);
  (void)client->location(false);
  (void)client->location(true);

  client->set_cookie_mode(1);
  client->stored_cookies(parts[3]);
  client->absorb_response_cookies(size & 1);
  // The store keeps its limits (with its two framing separators).
  if (static_cast<std::size_t>(client->cookie_store_length()) > rd::kMaxCookieTextBytes + 4) __builtin_trap();
  (void)client->stored_cookies();
  (void)client->stored_cookie(parts[1], true);
  return 0;
}
