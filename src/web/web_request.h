#pragma once
// The one function through which every call to the rewriting service goes: one
// synchronous HTTP(S) request with the default header lines, the caller's cookie
// text sent as "Cookie" and the answer's cookies merged back into it.
#include <memory>
#include <optional>

#include "base/text.h"
#include "web/cookie_text.h"

namespace rd {

class RequestObject;  // platform request object (platform/request_object.h)

// The 16 parameters after `url`. A parameter left unset was "not supplied";
// pointers are the caller's in/out or out variables (nullptr = not supplied).
// Every member has an initializer so designated initializers may name any subset.
struct WebRequestParams {
  std::optional<int> method{};              // 0..7 (GET POST HEAD PUT OPTIONS DELETE TRACE CONNECT)
  std::optional<Text> body_text{};          // sent when body_bytes is empty
  Text* cookies = nullptr;                // in/out: sent as "Cookie", merged afterwards
  Text* new_cookies = nullptr;            // out
  Text* headers = nullptr;                // in/out: completed with the default lines
  Text* response_headers = nullptr;       // out: CR LF lines of the final response
  int* status = nullptr;                  // out: HTTP status, 0 when no answer came
  std::optional<bool> no_redirect{};
  std::optional<Bytes> body_bytes{};
  std::optional<Text> proxy{};
  std::optional<int> timeout_seconds{};     // -1 leaves time-outs alone, <=0 is 15 s
  std::optional<Text> proxy_user{};
  std::optional<Text> proxy_password{};
  std::optional<int> proxy_auth{};          // only 1 sends proxy credentials (default 1)
  std::shared_ptr<RequestObject> request_object{};
  std::optional<bool> merge_cookies{};      // default true
  // Instead of `cookies`: a cookie text shared between threads. Read under its lock
  // when the headers are set, merged under its lock after the response. When both
  // are given this one is used and `cookies` is left alone.
  SharedCookieText* shared_cookies = nullptr;
};

// The response body as it came. A transport failure (no HTTP answer: refused
// connection, time-out, certificate problem) gives an empty body and status 0; an
// HTTP error status is an answer and its body is returned. A supplied but empty
// cookie text sends no "Cookie" header and still takes part in the merge.
Bytes web_request(const Text& url, const WebRequestParams& params = {});

}  // namespace rd
