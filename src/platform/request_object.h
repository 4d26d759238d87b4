// SPDX-License-Identifier: MIT
#pragma once
// The platform's HTTP request object: one synchronous HTTP(S) exchange at a time,
// configured member by member and read back after send (on libcurl).
//
// A member that fails (called out of order, an invalid header, no answer from the
// server) has no effect of its own and returns false; the reads after a failed
// send give empty values: no body, no headers, status 0. HTTP error statuses are
// answers, not failures. Certificates are always verified (see detail/curl_support.h for
// the trusted set); there is no way to switch that off. Redirects are followed (at
// most 10) unless switched off, but never from https to plain http: such a redirect
// is a failure. A request with a body follows redirects only within its origin
// (scheme, host and port): a redirect elsewhere is the answer, as with redirects
// off, and the body never reaches the other host. Only http and https URLs are fetched. Not thread-safe: one object
// per call and thread.
//
// Every send is bounded, whatever the server does: an answer whose body passes
// kMaxResponseBytes or whose head passes kMaxHeaderBytes, an answer still going at
// the deadline, and a connection phase longer than its limit all fail the send as
// a request that got no answer.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.h"

namespace rd {

class RequestObject {
 public:
  // The largest response body kept. The services' answers are a few kilobytes; a
  // larger body fails the request instead of filling memory.
  static constexpr std::size_t kMaxResponseBytes = 16u * 1024 * 1024;
  // The largest head (status line and header lines) of one response.
  static constexpr std::size_t kMaxHeaderBytes = 256u * 1024;
  // The deadline of a send until set_deadline is called: a multiple of the default
  // receive time-out (see platform/net_deadlines.h).
  static constexpr long kDefaultDeadlineMs = 120000;

  // Time-outs in milliseconds; 0 or less waits without limit. The defaults are
  // the object's own until set_timeouts is called.
  struct Timeouts {
    long resolve_ms = 0;
    long connect_ms = 60000;
    long send_ms = 30000;
    long receive_ms = 30000;
    bool operator==(const Timeouts&) const = default;
  };

  // Proxy settings of set_proxy.
  static constexpr int kProxyDefault = 0;  // the environment's proxy variables
  static constexpr int kProxyDirect = 1;   // no proxy
  static constexpr int kProxyNamed = 2;    // the proxy given to set_proxy

  // Option indexes of set_option.
  static constexpr int kOptionEnableRedirects = 6;  // nonzero follows redirects (default)

  // A new object, or nullptr when one cannot be made.
  static std::shared_ptr<RequestObject> create();
  ~RequestObject();
  RequestObject(const RequestObject&) = delete;
  RequestObject& operator=(const RequestObject&) = delete;

  // Resolve and connect make up the connection phase, which ends after their sum
  // and never later than the program's connection-phase deadline (15 s; see
  // platform/net_deadlines.h); send and receive limit how long the transfer may go
  // without progress in either direction.
  bool set_timeouts(long resolve_ms, long connect_ms, long send_ms, long receive_ms);
  // The whole send in all (connection phase, request, answer), in milliseconds;
  // 0 or less keeps the default.
  bool set_deadline(long ms);
  // "host:port" or "scheme://host:port" for kProxyNamed.
  bool set_proxy(int setting, const Text& proxy = {});
  // Starts a new request: clears the request headers and the previous response.
  // Only synchronous use is offered (async must be false).
  bool open(const Text& method, const Text& url, bool async = false);
  // Writes the option `index`; indexes the object does not know are refused.
  bool set_option(int index, long value);
  // Adds a request header line (after open). Headers whose name starts with
  // "Proxy-" go to the proxy only, never to the server.
  bool set_request_header(const Text& name, const Text& value);
  // Sends the request and waits for the whole response. A text body is code page
  // 936 and goes on the wire as UTF-8; a byte body goes as it is.
  bool send(const Text& body = {});
  bool send(const Bytes& body);

  Bytes response_body() const { return body_; }
  // The header lines of the final response without its status line, each ended by
  // CR LF, as the server sent them.
  Text get_all_response_headers() const { return response_headers_; }
  // HTTP status of the final response; 0 when no answer came.
  int status() const { return status_; }

  Timeouts timeouts() const { return timeouts_; }
  long deadline_ms() const { return deadline_ms_; }
  bool redirects_enabled() const { return redirects_; }

 private:
  RequestObject() = default;
  bool perform(const std::string& body);
  void clear_response();

  void* easy_ = nullptr;  // CURL*
  Timeouts timeouts_;
  long deadline_ms_ = kDefaultDeadlineMs;
  int proxy_setting_ = kProxyDefault;
  Text proxy_;
  bool redirects_ = true;
  bool opened_ = false;
  Text method_;
  Text url_;
  std::vector<std::pair<Text, Text>> request_headers_;
  Bytes body_;
  Text response_headers_;
  int status_ = 0;
};

}  // namespace rd
