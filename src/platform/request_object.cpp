// SPDX-License-Identifier: MIT
#include "platform/request_object.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <new>
#include <strings.h>

#include "platform/codepage.h"
#include "platform/curl_support.h"

namespace rd {
namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool starts_with_name(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

bool is_method_token(std::string_view method) {
  return curl_support::is_header_name(method);
}

// What one send collects while libcurl runs.
struct Transfer {
  Bytes* body = nullptr;
  // Bytes of the head of the response being read.
  std::size_t head_bytes = 0;
  // The answer passed a size limit, or memory ran out while keeping it.
  bool refused = false;
  // Header lines of the response being read; a status line starts a new block, so
  // after redirects and interim responses only the final response's lines remain.
  std::vector<std::string> header_lines;
  bool header_block_done = false;
  long block_status = 0;  // of the response being read

  // A request with a body follows redirects only within its origin.
  CURL* easy = nullptr;
  curl_support::BodyOrigin body_origin;

  // No-progress watch for the send and receive time-outs. It starts when the
  // connection is ready (the connection phase has its own time-out).
  bool connection_ready = false;
  Clock::time_point last_progress;
  curl_off_t last_up = -1;
  curl_off_t last_down = -1;
  long send_ms = 0;
  long receive_ms = 0;
};

// Returning less than given from a callback makes libcurl end the transfer: the
// request fails as one that got no answer, and memory stays bounded whatever a
// server sends. No exception may pass through libcurl's frames.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body->size() + n > RequestObject::kMaxResponseBytes) {
    t->refused = true;
    return 0;
  }
  try {
    t->body->insert(t->body->end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
  } catch (const std::bad_alloc&) {
    t->refused = true;
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->connection_ready) t->last_progress = Clock::now();  // head bytes are progress too
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const bool status_line = line.substr(0, 5) == "HTTP/";
  t->head_bytes = status_line ? n : t->head_bytes + n;  // trailers count against the limit too
  if (t->head_bytes > RequestObject::kMaxHeaderBytes) {
    t->refused = true;
    return 0;
  }
  try {
    if (status_line) {
      t->header_lines.clear();
      t->header_block_done = false;
      const auto space = line.find(' ');
      t->block_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
      t->header_block_done = true;
    } else if (!t->header_block_done) {  // lines after the block are trailers
      t->header_lines.emplace_back(line);
    }
  } catch (const std::bad_alloc&) {
    t->refused = true;
    return 0;
  }
  return n;
}

int on_ready(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // Called before every request libcurl sends, redirects included: the body never
  // goes to another origin.
  if (!t->body_origin.allows(t->easy)) return CURL_PREREQFUNC_ABORT;
  t->connection_ready = true;
  t->last_progress = Clock::now();
  t->last_up = t->last_down = -1;
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connection_ready) return 0;
  const auto now = Clock::now();
  if (up_now != t->last_up || down_now != t->last_down) {
    t->last_up = up_now;
    t->last_down = down_now;
    t->last_progress = now;
    return 0;
  }
  const bool sending = up_total > 0 && up_now < up_total;
  const long limit = sending ? t->send_ms : t->receive_ms;
  if (limit <= 0) return 0;
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->last_progress).count();
  return idle > limit ? 1 : 0;
}

}  // namespace

std::shared_ptr<RequestObject> RequestObject::create() {
  curl_support::ensure_initialised();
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

bool RequestObject::set_deadline(long ms) {
  deadline_ms_ = ms > 0 ? ms : kDefaultDeadlineMs;
  return true;
}

bool RequestObject::set_proxy(int setting, const Text& proxy) {
  if (setting == kProxyNamed && proxy.empty()) return false;
  if (setting != kProxyDefault && setting != kProxyDirect && setting != kProxyNamed) return false;
  proxy_setting_ = setting;
  proxy_ = setting == kProxyNamed ? proxy : Text();
  return true;
}

bool RequestObject::open(const Text& method, const Text& url, bool async) {
  if (async || !is_method_token(method) || url.empty()) return false;
  opened_ = true;
  method_ = method;
  url_ = url;
  request_headers_.clear();
  clear_response();
  return true;
}

bool RequestObject::set_option(int index, long value) {
  if (index != kOptionEnableRedirects) return false;
  redirects_ = value != 0;
  return true;
}

bool RequestObject::set_request_header(const Text& name, const Text& value) {
  if (!opened_ || !curl_support::is_header_name(name) || !curl_support::is_header_value(value)) return false;
  request_headers_.emplace_back(name, value);
  return true;
}

bool RequestObject::send(const Text& body) { return perform(utf8_from_gbk(body)); }

bool RequestObject::send(const Bytes& body) { return perform(std::string(body.begin(), body.end())); }

void RequestObject::clear_response() {
  body_.clear();
  response_headers_.clear();
  status_ = 0;
}

bool RequestObject::perform(const std::string& body) {
  if (!opened_) return false;
  clear_response();
  CURL* easy = static_cast<CURL*>(easy_);
  curl_easy_reset(easy);  // keeps the connection cache

  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // HTTP/1.1 keeps header names as the server spells them.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_support::restrict_protocols(easy, url_);
  curl_support::apply_tls_trust(easy);

  // The method. POST goes through curl's own POST so that redirects turn it into a
  // GET as browsers do; a body is sent for any method that has one.
  const bool is_get = method_ == "GET";
  const bool is_head = method_ == "HEAD";
  const bool is_post = method_ == "POST";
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
  if (!has_accept) server_headers = curl_slist_append(server_headers, "Accept:");
  if (with_body && !has_content_type) server_headers = curl_slist_append(server_headers, "Content-Type:");
  server_headers = curl_slist_append(server_headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, server_headers);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxy_headers);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));

  if (proxy_setting_ == kProxyNamed) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
  } else if (proxy_setting_ == kProxyDirect) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, redirects_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);

  Transfer transfer;
  transfer.body = &body_;
  transfer.easy = easy;
  if (redirects_) transfer.body_origin.start(with_body && !body.empty(), url_.c_str());
  transfer.send_ms = timeouts_.send_ms;
  transfer.receive_ms = timeouts_.receive_ms;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   curl_support::connection_phase_ms(timeouts_.resolve_ms, timeouts_.connect_ms));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline_ms_);
  // An answer that announces a longer body is refused before any of it is read.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxResponseBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_ready);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(easy);
  curl_slist_free_all(server_headers);
  curl_slist_free_all(proxy_headers);

  long code = 0;
  if (transfer.refused) {
    clear_response();
    return false;
  }
  if (transfer.body_origin.stopped) {
    // The redirect to another origin is the answer, as if redirects were off.
    body_.clear();
    code = transfer.block_status;
  } else if (rc == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  } else {
    // A proxy that refused the tunnel did answer: its status and headers count.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
    if (code < 300) code = 0;
    body_.clear();
  }
  if (code == 0) {
    clear_response();
    return false;
  }
  status_ = static_cast<int>(code);
  for (const auto& line : transfer.header_lines) {
    response_headers_ += line;
    response_headers_ += "\r\n";
  }
  return true;
}

}  // namespace rd
