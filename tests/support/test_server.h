// SPDX-License-Identifier: MIT
#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 (a free port) for tests. It records each
// request it receives (method, path, header names as sent, values, body) before
// answering, so a test can read the record as soon as its client call returns.
// Handlers are set per test; a request without one gets 200 "ok". (cpp-httplib
// keeps no header line whose value is empty, so such lines are not recorded.)
#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rd::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  // Names spelled as sent; ordered by name (case-insensitive), as cpp-httplib keeps
  // them, so the order on the wire is not recorded.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Values of every header with this name (case-insensitive).
  std::vector<std::string> values(std::string_view name) const;
  // The first value, or "" when there is none.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const { return !values(name).empty(); }
  // Every header name exactly as sent.
  std::vector<std::string> names() const;
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  TestServer();
  // HTTPS with a PEM certificate (chain) and its private key.
  TestServer(const std::string& cert_file, const std::string& key_file);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https for the TLS server).
  std::string url(std::string_view path = "/") const;
  // Handler for an exact path; method "*" answers every method.
  void handle(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  // The last request received; an empty record when none came.
  RecordedRequest last() const;
  std::size_t count() const;
  void clear();

  httplib::Server& server() { return *server_; }

 private:
  void start();
  void serve(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> handlers_;
};

// A port on 127.0.0.1 that nothing listens on right now.
int free_port();

}  // namespace rd::test
