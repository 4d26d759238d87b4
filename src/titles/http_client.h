// SPDX-License-Identifier: MIT
#pragma once
// HttpClient: the title service's stateful HTTP and HTTPS client over the HTTP
// session layer. It holds one session, at most one connection (reused while host
// and port stay the same) and at most one request, remembers the last response
// until the next `open`, and can keep cookies itself:
//   mode 0  the session's own cookie handling (or a "Cookie" header the caller sets)
//   mode 1  its own cookie store, a Text of the form "; a=1; b=2; "
//   mode 2  the system cookie store, keyed by the current URL
// In modes 1 and 2 the client follows redirects itself (at most 20 in a chain), so
// that every hop's cookies reach the store. In every mode a request with a body
// follows a redirect only within its origin (scheme, host and port): elsewhere the
// redirect is the answer, and the body (credentials) never reaches that host.
//
// Every operation is synchronous and reports failure through its result only. The
// object has no lock: callers serialise whole exchanges (open, send, read).
//
// Against a hostile server or path: answers are bounded by the session layer (a
// body of kMaxResponseBytes, 16 MiB; each exchange ends 4 x the longer of the send
// and receive time-outs of set_timeouts after it began, at least 60 s, so an
// answer that keeps arriving finishes; platform/http_session.h and
// platform/net_deadlines.h); header names are matched only at the start of a
// header line; only a 3xx status is a redirect; the cookie store and
// response_cookies() keep at most the newest 50 cookies, each at most 4 KB, 200 KB
// in all (the limits of web/cookie_text.h); and certificate checks cannot be
// switched off, neither through set_option nor through
// set_ignore_certificate_errors_once.
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "platform/http_session.h"

namespace rd {

class HttpClient {
 public:
  static constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)";
  // The largest answer body an exchange keeps.
  static constexpr std::uint32_t kMaxResponseBytes = 16u * 1024 * 1024;
  static constexpr std::uint32_t kAdd = http::kAddReqAdd;
  static constexpr std::uint32_t kReplace = http::kAddReqReplace;
  static constexpr std::uint32_t kAddIfNew = http::kAddReqAddIfNew;

  // open_session without an agent, then apply_defaults.
  HttpClient();
  // close, then the texts are released.
  ~HttpClient();
  // The program keeps exactly one client; copying would share platform handles.
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void open_session(std::optional<Text> user_agent = std::nullopt);
  void close();
  // Auto headers on, cookie mode 0, empty cookie store, default time-outs.
  void apply_defaults();
  void absorb_response_cookies(bool keep_existing);
  void absorb_response_cookies_to_system(bool keep_existing);
  bool put_system_cookies(const Text& cookies);
  bool add_stored_cookie_header();
  bool add_system_cookie_header();
  void add_default_headers(bool has_body);
  void apply_pending_options();
  bool read_response_headers(bool keep_existing);
  void follow_redirect(bool keep_existing, int retries);
  http::Handle raw_session_handle(std::optional<http::Handle> new_value = std::nullopt);
  http::Handle raw_connection_handle(std::optional<http::Handle> new_value = std::nullopt);
  http::Handle raw_request_handle(std::optional<http::Handle> new_value = std::nullopt);
  void set_auto_headers(bool on = true);
  // A mode below 0 or above 2 selects 0.
  void set_cookie_mode(int mode = 1);
  void reset(std::optional<Text> user_agent = std::nullopt);
  bool open(const Text& method, const Text& url);
  bool send_text(const Text& body = Text(), bool keep_existing = true, int retries = 0);
  bool send_bytes(const Bytes& body = Bytes(), bool keep_existing = true, int retries = 0);
  Bytes response_bytes();
  Text response_text();
  Text response_text_from_utf8();
  int status_code();
  Text status_text();
  Text response_headers() const;
  Text response_header(const Text& name) const;
  Text response_cookies() const;
  Text response_cookie(const Text& name) const;
  Text location(bool resolve = false) const;
  bool set_timeouts(std::optional<int> resolve_ms = std::nullopt, std::optional<int> connect_ms = std::nullopt,
                    std::optional<int> send_ms = std::nullopt, std::optional<int> receive_ms = std::nullopt);
  bool set_proxy(const Text& server, const Text& user, const Text& password);
  bool set_credentials(const Text& user, const Text& password, int target = 0, int scheme = 1);
  // handle_kind 1: connection, 2: request, otherwise the session.
  bool set_option(int handle_kind, int option, std::uint32_t value, int size);
  void allow_redirects(std::optional<bool> allow = std::nullopt);
  bool set_header(const Text& name, const Text& value, std::optional<std::uint32_t> modifiers = std::nullopt);
  bool add_header_lines(const Text& lines, std::optional<std::uint32_t> modifiers = std::nullopt);
  bool remove_header(const Text& name);
  bool set_cookie(const Text& cookies);
  bool set_user_agent(std::optional<Text> value = std::nullopt);
  bool set_referer(std::optional<Text> value = std::nullopt);
  bool set_origin(std::optional<Text> value = std::nullopt);
  bool set_accept(std::optional<Text> value = std::nullopt);
  bool set_accept_language(std::optional<Text> value = std::nullopt);
  bool set_content_type(std::optional<Text> value = std::nullopt);
  bool mark_xml_http_request();
  bool set_client_address(const Text& address);
  Text stored_cookies(std::optional<Text> new_text = std::nullopt);
  Text stored_cookie(const Text& name, bool with_name = false) const;
  bool merge_stored_cookies(const Text& cookies);
  bool remove_stored_cookies(const Text& names);
  bool get(const Text& url, std::optional<Text> cookies = std::nullopt, std::optional<Text> header_lines = std::nullopt,
           std::optional<Text> proxy = std::nullopt, int attempts = 5);
  bool post_text(const Text& url, const Text& body, std::optional<Text> cookies = std::nullopt,
                 std::optional<Text> header_lines = std::nullopt, std::optional<Text> proxy = std::nullopt,
                 int attempts = 5);
  bool post_bytes(const Text& url, const Bytes& body, std::optional<Text> cookies = std::nullopt,
                  std::optional<Text> header_lines = std::nullopt, std::optional<Text> proxy = std::nullopt,
                  int attempts = 5);

  // Read-only views of the state, for diagnostics and tests.
  const Text& current_url() const { return current_url_; }
  int current_scheme() const { return current_scheme_; }
  const Text& connected_host() const { return connected_host_; }
  int connected_port() const { return connected_port_; }
  bool is_post() const { return is_post_; }
  int content_length() const { return content_length_; }
  int body_capacity() const { return static_cast<int>(body_buffer_ ? body_buffer_->size() : 0); }
  int cookie_mode() const { return cookie_mode_; }
  int cookie_store_length() const { return cookie_store_length_; }
  bool auto_headers() const { return auto_headers_; }
  bool redirects_disabled() const { return redirects_disabled_; }
  int redirect_count() const { return redirect_count_; }
  bool proxy_credentials_pending() const { return proxy_credentials_pending_; }
  // Always false: certificate errors are never ignored.
  bool ignore_certificate_errors_once() const { return false; }
  // Refuses to switch certificate checks off: false for true; false is accepted
  // (it is the only state there is).
  bool set_ignore_certificate_errors_once(bool on) { return !on; }

 private:
  // The fuzz targets feed arbitrary raw headers to the header scanners through it.
  friend struct HttpClientTestAccess;

  template <class Body>
  bool send(const Body& body, bool keep_existing, int retries);
  template <class Body>
  bool exchange(const Text& method, const Text& url, const Body* body, const std::optional<Text>& cookies,
                const std::optional<Text>& header_lines, const std::optional<Text>& proxy, int attempts);
  bool add_headers(const Text& lines, std::uint32_t modifiers);
  void disable_platform_cookies();
  void set_cookie_store(Text value);
  void bound_cookie_store();

  http::Handle session_handle_ = nullptr;
  http::Handle connection_handle_ = nullptr;
  http::Handle request_handle_ = nullptr;
  Text connected_host_;
  int connected_port_ = 0;
  Text current_url_;
  int current_scheme_ = 0;
  bool is_post_ = false;
  // The response buffer; its size is the capacity of the growth rule.
  std::optional<Bytes> body_buffer_;
  int body_length_ = 0;
  int content_length_ = 0;
  Text raw_headers_;
  bool auto_headers_ = false;
  int cookie_mode_ = 0;
  Text cookie_store_;
  int cookie_store_length_ = 0;
  bool redirects_disabled_ = false;
  int redirect_count_ = 0;
  bool proxy_credentials_pending_ = false;
  Text proxy_user_;
  Text proxy_password_;
  // The longer of the send and receive time-outs of set_timeouts.
  long no_progress_ms_ = 300000;
  // The last request sent carried a body: its redirects stay within its origin.
  bool sent_body_ = false;
};

}  // namespace rd
