// SPDX-License-Identifier: MIT
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace rd::test {
namespace {

// Sizes are compared first so strncasecmp covers both whole names: "Accept" matches "accept", but
// not "Accept-Encoding".
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Entries cpp-httplib adds to a request's headers itself; they never came on the wire.
bool is_added_by_server(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// Values come in stored order, so header() returns the first of several duplicates.
std::vector<std::string> RecordedRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) out.push_back(v);
  return out;
}

std::string RecordedRequest::header(std::string_view name) const {
  const auto all = values(name);
  return all.empty() ? std::string() : all.front();
}

std::vector<std::string> RecordedRequest::names() const {
  std::vector<std::string> out;
  for (const auto& entry : headers) out.push_back(entry.first);
  return out;
}

// Construction binds and starts the listener through start(); if any step fails, port_ stays 0 and
// ok() is false.
TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) { start(); }

TestServer::TestServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), tls_(true) {
  start();
}

// The thread is joinable only if start launched it; stop() makes listen_after_bind return, so the
// join can finish.
TestServer::~TestServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void TestServer::start() {
  // Not valid, e.g. when the SSL server could not load its certificate or key: no routes, no
  // thread, port_ stays 0.
  if (!server_->is_valid()) return;
  // Methods cpp-httplib does not route (TRACE, CONNECT, ...) are answered here.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // A method in this list is left Unhandled so the routes below serve it; any other method is
    // recorded and answered here.
    static const char* const kRouted[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const char* m : kRouted)
      if (req.method == m) return httplib::Server::HandlerResponse::Unhandled;
    serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto any = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_->Get(".*", any);
  server_->Post(".*", any);
  server_->Put(".*", any);
  server_->Patch(".*", any);
  server_->Delete(".*", any);
  server_->Options(".*", any);
  // Binding here makes the port known before the listener thread starts.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  port_ = port;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about 2000 × 1 ms for the listener to run, so a request sent right after
  // construction is answered.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Runs on the server's threads; the request is recorded before it is answered, so the record
// exists when the client call returns.
void TestServer::serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.body = req.body;
  for (const auto& [name, value] : req.headers)
    if (!is_added_by_server(name)) record.headers.emplace_back(name, value);

  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(record));
    // The loop keeps the last match, so a later handle() call for the same method and path
    // overrides an earlier one; a GET handler also answers HEAD.
    for (const auto& [key, h] : handlers_) {
      if ((key.first == "*" || key.first == req.method || (key.first == "GET" && req.method == "HEAD")) &&
          key.second == req.path)
        handler = h;
    }
  }
  // The handler runs after the lock is released, so it may block or call requests() without
  // deadlocking.
  if (handler) {
    handler(req, res);
  } else {
    res.status = 200;
    res.set_content("ok", "text/plain");
  }
}

std::string TestServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestServer::handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_.emplace_back(std::make_pair(method, path), std::move(handler));
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

RecordedRequest TestServer::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.empty() ? RecordedRequest{} : requests_.back();
}

std::size_t TestServer::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void TestServer::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// Binding port 0 makes the kernel pick a free loopback port, which is read back before the socket
// closes; any failure returns 0.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace rd::test
