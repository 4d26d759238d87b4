// SPDX-License-Identifier: MIT
#include "web/web_request.h"

#include <array>
#include <new>

#include "platform/net_deadlines.h"
#include "platform/request_object.h"
#include "web/form_encoding.h"

namespace rd {
namespace {

constexpr std::array<const char*, 8> kMethodTexts = {"GET",     "POST",   "HEAD",  "PUT",
                                                     "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr std::string_view kLineBreak = "\r\n";

void append_line(Text& headers, std::string_view line) {
  headers += kLineBreak;
  headers += line;
}

// Adds each default line whose test text the caller's lines do not hold yet
// (case-sensitive, each test on the text as completed so far).
void complete_default_headers(Text& headers, const Text& url, bool post) {
  if (find(headers, "Accept:") < 0) {
    if (headers.empty()) {
      headers = "Accept: */*";
    } else {
      append_line(headers, "Accept: */*");
    }
  }
  if (find(headers, "Referer:") < 0) append_line(headers, "Referer: " + url);
  if (find(headers, "Accept-Language:") < 0) append_line(headers, "Accept-Language: zh-cn");
  if (find(headers, "User-Agent:") < 0)
    append_line(headers, "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  if (post) {
    // A caller's lower-case name must be recognised by the test below.
    headers = replace(headers, "content-type", "Content-Type");
    if (find(headers, "Content-Type:") < 0) append_line(headers, "Content-Type: application/x-www-form-urlencoded");
  }
}

Text header_name(const Text& line) {
  const long colon = find(line, ":");
  return colon > 0 ? trim(left(line, colon - 1)) : Text();
}

Text header_value(const Text& line) {
  const long colon = find(line, ":");
  return colon > 0 ? trim(mid(line, colon + 1, static_cast<long>(line.size()))) : Text();
}

Bytes perform_request(const Text& url, const WebRequestParams& params) {
  const bool merge_cookies = params.merge_cookies.value_or(true);
  auto method = static_cast<std::size_t>(params.method.value_or(HttpMethod::Get));
  if (method >= kMethodTexts.size()) method = 0;
  const bool post = method == static_cast<std::size_t>(HttpMethod::Post);

  std::shared_ptr<RequestObject> request = params.request_object ? params.request_object : RequestObject::create();
  if (!request) return {};

  const int timeout_seconds = params.timeout_seconds.value_or(0);
  if (timeout_seconds != -1) {
    const long ms = timeout_seconds < 1 ? net::deadlines().site_request_ms : static_cast<long>(timeout_seconds) * 1000L;
    // T limits each wait for progress; the whole exchange gets a generous multiple
    // of it, so a slow answer that keeps coming finishes. The request object caps
    // the connection phase (resolve + connect) itself.
    request->set_timeouts(ms, ms, ms, ms);
    request->set_deadline(net::overall_deadline_ms(ms));
  }

  const Text proxy = params.proxy.value_or(Text());
  if (!proxy.empty()) request->set_proxy(RequestObject::kProxyNamed, proxy);

  request->open(kMethodTexts[method], url, false);
  // Certificate errors are never ignored: a bad certificate is a transport failure.
  if (params.no_redirect.value_or(false)) request->set_option(RequestObject::kOptionEnableRedirects, 0);

  const Text proxy_user = params.proxy_user.value_or(Text());
  if (!proxy.empty() && !proxy_user.empty() && params.proxy_auth.value_or(1) == 1) {
    const Text credentials = proxy_user + ":" + params.proxy_password.value_or(Text());
    request->set_request_header("Proxy-Authorization", "Basic " + base64_encode(credentials));
  }

  Text own_headers;
  Text& headers = params.headers ? *params.headers : own_headers;
  complete_default_headers(headers, url, post);

  const bool cookies_supplied = params.shared_cookies || params.cookies;
  const Text cookie_text = params.shared_cookies ? params.shared_cookies->get()
                           : params.cookies      ? *params.cookies
                                                 : Text();
  if (cookies_supplied && !cookie_text.empty()) request->set_request_header("Cookie", cookie_text);

  for (const Text& line : split(headers, kLineBreak)) {
    if (!line.empty()) request->set_request_header(header_name(line), header_value(line));
  }

  if (params.body_bytes && !params.body_bytes->empty()) {
    request->send(*params.body_bytes);
  } else {
    request->send(params.body_text.value_or(Text()));
  }

  Bytes result = request->response_body();
  const Text response_headers = request->get_all_response_headers();
  if (params.response_headers) *params.response_headers = response_headers;
  if (params.status) *params.status = request->status();

  Text new_cookies = collect_set_cookies(response_headers);
  if (merge_cookies) {
    // Merged into the value current now, so a concurrent request's cookies survive.
    if (params.shared_cookies) {
      new_cookies = params.shared_cookies->merge(new_cookies);
    } else if (params.cookies) {
      new_cookies = merge_cookie_text(*params.cookies, new_cookies);
    }
  }
  if (params.new_cookies) *params.new_cookies = new_cookies;
  return result;
}

}  // namespace

Bytes web_request(const Text& url, const WebRequestParams& params) {
  try {
    return perform_request(url, params);
  } catch (const std::bad_alloc&) {
    // Out of memory is a request without an answer, never an exception in a worker.
    if (params.status) *params.status = 0;
    return {};
  }
}

}  // namespace rd
