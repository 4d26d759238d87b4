// SPDX-License-Identifier: MIT
#include "platform/request_object.h"

#include <strings.h>

#include <string>

#include "platform/codepage.h"
#include "platform/detail/curl_support.h"
#include "platform/detail/curl_transfer.h"
#include "platform/net_deadlines.h"
#include "platform/settings.h"

namespace rd {
namespace {

// Compares two header names ignoring ASCII case; the length check comes first, so "accept" matches
// "Accept" but "Accepts" does not.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Case-insensitive prefix test, so "proxy-authorization" counts as a "Proxy-" header.
bool starts_with_name(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

// A method is accepted only when it passes the same character check as a header name.
bool is_method_token(std::string_view method) { return curl_support::is_header_name(method); }

}  // namespace

// The constructor is private, so the object is built with new rather than make_shared; the easy
// handle it owns is freed only by the destructor.
std::shared_ptr<RequestObject> RequestObject::create() {
  detail::ensure_curl_initialised();
  CURL* easy = curl_easy_init();
  if (!easy) return nullptr;
  std::shared_ptr<RequestObject> object(new RequestObject());
  object->easy_ = easy;
  return object;
}

RequestObject::~RequestObject() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

bool RequestObject::set_timeouts(long resolve_ms, long connect_ms, long send_ms, long receive_ms) {
  timeouts_ = Timeouts{resolve_ms, connect_ms, send_ms, receive_ms};
  return true;
}

// Zero or a negative value falls back to kDefaultDeadlineMs, so set_deadline(-5) gives 120000.
bool RequestObject::set_deadline(long ms) {
  deadline_ms_ = ms > 0 ? ms : kDefaultDeadlineMs;
  return true;
}

// An unknown setting, or kProxyNamed without a proxy, is refused and leaves the previous setting
// in place; the other settings drop any stored proxy text.
bool RequestObject::set_proxy(int setting, const Text& proxy) {
  if (setting == kProxyNamed && proxy.empty()) return false;
  if (setting != kProxyDefault && setting != kProxyDirect && setting != kProxyNamed) return false;
  proxy_setting_ = setting;
  proxy_ = setting == kProxyNamed ? proxy : Text();
  return true;
}

// opened_ stays true after a send, so the same request can be sent again; only a new open clears
// its headers.
bool RequestObject::open(const Text& method, const Text& url, bool async) {
  if (async || !is_method_token(method) || url.empty()) return false;
  opened_ = true;
  method_ = method;
  url_ = url;
  request_headers_.clear();
  clear_response();
  return true;
}

// Any nonzero value turns redirects on, so 2 behaves like 1.
bool RequestObject::set_option(int index, long value) {
  if (index != kOptionEnableRedirects) return false;
  redirects_ = value != 0;
  return true;
}

// Duplicate names are kept in order and all of them are sent.
bool RequestObject::set_request_header(const Text& name, const Text& value) {
  if (!opened_ || !curl_support::is_header_name(name) || !curl_support::is_header_value(value)) return false;
  request_headers_.emplace_back(name, value);
  return true;
}

bool RequestObject::send(const Text& body) { return perform(gbk_to_utf8(body)); }

bool RequestObject::send(const Bytes& body) { return perform(std::string(body.begin(), body.end())); }

void RequestObject::clear_response() {
  body_.clear();
  response_headers_.clear();
  status_ = 0;
}

// The handle is reset on every send, so no option set for an earlier request carries over.
bool RequestObject::perform(const std::string& body) {
  if (!opened_) return false;
  clear_response();
  CURL* easy = static_cast<CURL*>(easy_);
  curl_easy_reset(easy);  // keeps the connection cache

  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  // Keeps libcurl from using signals, which its time-outs would otherwise rely on.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // HTTP/1.1 keeps header names as the server spells them.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_support::restrict_protocols(easy, url_);
  curl_support::apply_tls_trust(easy, settings::ca_file());

  // The method. POST goes through curl's own POST so that redirects turn it into a
  // GET as browsers do; a body is sent for any method that has one.
  const bool is_get = method_ == "GET";
  const bool is_head = method_ == "HEAD";
  const bool is_post = method_ == "POST";
  // POST and PUT always send a body, with Content-Length 0 when it is empty; any other method gets
  // one only when it is non-empty, e.g. DELETE with body "x" uses POSTFIELDS plus a custom method.
  const bool with_body = !body.empty() || is_post || method_ == "PUT";
  if (is_head) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (with_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    if (!is_post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (!is_get) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  // Headers. libcurl's own Accept and form Content-Type are not the object's:
  // only what the caller set goes out, besides Host and Content-Length.
  curl_slist* server_headers = nullptr;
  curl_slist* proxy_headers = nullptr;
  bool has_accept = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request_headers_) {
    const std::string line = curl_support::header_line(name, value);
    if (starts_with_name(name, "Proxy-")) {
      proxy_headers = curl_slist_append(proxy_headers, line.c_str());
      continue;
    }
    has_accept = has_accept || same_name(name, "Accept");
    has_content_type = has_content_type || same_name(name, "Content-Type");
    server_headers = curl_slist_append(server_headers, line.c_str());
  }
  // A header with no value after the colon removes libcurl's default for that name.
  if (!has_accept) server_headers = curl_slist_append(server_headers, "Accept:");
  if (with_body && !has_content_type) server_headers = curl_slist_append(server_headers, "Content-Type:");
  // Suppresses "Expect: 100-continue", so a body is sent without waiting for the server's
  // go-ahead.
  server_headers = curl_slist_append(server_headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, server_headers);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxy_headers);
  // Keeps server headers away from the proxy and proxy headers away from the server.
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));

  if (proxy_setting_ == kProxyNamed) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
  } else if (proxy_setting_ == kProxyDirect) {
    // An empty proxy string makes libcurl ignore the environment's proxy variables too.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, redirects_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);

  detail::CurlTransfer transfer;
  transfer.attach(easy);
  detail::CurlTransfer::Limits limits;
  limits.max_head_bytes = kMaxHeaderBytes;
  limits.max_body_bytes = kMaxResponseBytes;
  limits.connection_phase_ms = net::connection_phase_ms(timeouts_.resolve_ms, timeouts_.connect_ms);
  limits.deadline_ms = deadline_ms_;
  limits.send_ms = timeouts_.send_ms;
  limits.receive_ms = timeouts_.receive_ms;
  auto keep = [this](const char* data, std::size_t n) {
    body_.insert(body_.end(), reinterpret_cast<const std::uint8_t*>(data),
                 reinterpret_cast<const std::uint8_t*>(data) + n);
    return n;
  };
  // The origin restriction on redirects applies only when redirects are on and a non-empty body
  // goes out.
  transfer.begin(limits, keep, redirects_ && with_body && !body.empty(), url_.c_str());

  const CURLcode rc = curl_easy_perform(easy);
  // The header lists must stay alive until curl_easy_perform returns, so they are freed only here.
  curl_slist_free_all(server_headers);
  curl_slist_free_all(proxy_headers);

  long code = 0;
  // A transfer cut off by a size or time limit is reported as no answer at all.
  if (transfer.refused()) {
    clear_response();
    return false;
  }
  if (transfer.redirect_refused()) {
    // The redirect to another origin is the answer, as if redirects were off.
    body_.clear();
    code = transfer.head().status;
  } else if (rc == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  } else {
    // A proxy that refused the tunnel did answer: its status and headers count.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    // A CONNECT code below 300 means the proxy did not refuse the tunnel, so the failure counts as
    // no answer.
    if (code < 300) code = 0;
    body_.clear();
  }
  if (code == 0) {
    clear_response();
    return false;
  }
  status_ = static_cast<int>(code);
  // The headers come from the head the transfer recorded, which keeps the server's spelling of
  // each name.
  response_headers_ = transfer.head().crlf_lines();
  return true;
}

}  // namespace rd
