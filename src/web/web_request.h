// SPDX-License-Identifier: MIT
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

// The request's method, numbered as the service's callers number it. A value
// outside the list (a number cast in from elsewhere) sends a GET.
enum class HttpMethod { Get = 0, Post = 1, Head = 2, Put = 3, Options = 4, Delete = 5, Trace = 6, Connect = 7 };

// The 16 parameters after `url`. A parameter left unset was "not supplied";
// pointers are the caller's in/out or out variables (nullptr = not supplied).
// Every member has an initializer so designated initializers may name any subset.
struct WebRequestParams {
  std::optional<HttpMethod> method{};  // GET when not supplied
  std::optional<Text> body_text{};     // sent when body_bytes is empty
  Text* cookies = nullptr;             // in/out: sent as "Cookie", merged afterwards
  Text* new_cookies = nullptr;         // out
  Text* headers = nullptr;             // in/out: completed with the default lines
  Text* response_headers = nullptr;    // out: CR LF lines of the final response
  int* status = nullptr;               // out: HTTP status, 0 when no answer came
  std::optional<bool> no_redirect{};
  std::optional<Bytes> body_bytes{};
  std::optional<Text> proxy{};
  std::optional<int> timeout_seconds{};  // see "Time-outs" below; -1 leaves them alone, <=0 is 15 s
  std::optional<Text> proxy_user{};
  std::optional<Text> proxy_password{};
  std::optional<int> proxy_auth{};  // only 1 sends proxy credentials (default 1)
  std::shared_ptr<RequestObject> request_object{};
  std::optional<bool> merge_cookies{};  // default true
  // Instead of `cookies`: a cookie text shared between threads. Read under its lock
  // when the headers are set, merged under its lock after the response. When both
  // are given this one is used and `cookies` is left alone.
  SharedCookieText* shared_cookies = nullptr;
};

// The response body as it came. A transport failure (no HTTP answer: refused
// connection, time-out, certificate problem, an answer beyond the request object's
// size limits) gives an empty body and status 0; an HTTP error status is an answer
// and its body is returned. A supplied but empty cookie text sends no "Cookie"
// header and still takes part in the merge. Nothing raises, not even when memory
// runs out (that is a request without an answer too).
//
// Time-outs. With timeout_seconds T (15 when not supplied, 0 or negative other
// than -1), the request
//   - waits up to T seconds for progress (the next bytes of the answer, or the
//     server taking the request): a server that stops fails it after T,
//   - ends 4 x T after it started (at least 60 s) whatever the server does, so an
//     answer that keeps arriving slowly (a 40 KB page at 2 KB/s) finishes, and one
//     dripped a byte at a time still ends,
//   - and gives the connection phase (name resolution, connect, TLS handshake) at
//     most 15 seconds in all, however large T is.
// So the default request on the GUI thread waits at most 15 s for progress and
// 60 s in all, and the rewriting call's T = 120 waits up to 120 s for its answer,
// ends after 8 minutes in all, and still gives up on a host it cannot reach after
// 15 s. With -1 the request object's own time-outs and deadline stay as they are.
// The 15 s default, the multiple and the connection-phase limit are those of
// platform/net_deadlines.h.
//
// Redirects are followed (unless no_redirect), but a request with a body never
// follows one to another origin (scheme, host or port): the redirect is the answer.
// A login form's account and password never reach a host the site points at.
//
// Cookie texts stay bounded: the merge keeps at most kMaxCookieItems cookies of
// kMaxCookieBytes each and kMaxCookieTextBytes bytes in all (web/cookie_text.h).
Bytes web_request(const Text& url, const WebRequestParams& params = {});

}  // namespace rd
