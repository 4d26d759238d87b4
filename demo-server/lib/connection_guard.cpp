// SPDX-License-Identifier: MIT
#include "connection_guard.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

int local_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? port_of(addr) : -1;
}

int peer_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? port_of(addr) : -1;
}

std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  else if (addr.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  return text;
}

// How much of a waiting request is looked at, and how much of its body must be
// there before it gets a thread (a longer body is read by the thread, under the
// first-request deadline).
constexpr std::size_t kPeekBytes = 128 * 1024;
constexpr std::size_t kBodyBeforeThread = 64 * 1024;
// Bodies beyond this are refused on sight (server_impl.h's kMaxRequestBody).
constexpr unsigned long long kLargestBody = 1 << 20;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// The value of header `name` (lower case, with the colon) in a lower-cased head;
// false when the head has no such header.
bool header_value(const std::string& head, const char* name, std::string* value) {
  const std::string key = std::string("\r\n") + name;
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return false;
  const std::size_t from = at + key.size();
  const std::size_t end = head.find("\r\n", from);
  *value = head.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return true;
}

}  // namespace

struct ConnectionGuard::Connection {
  int fd = -1;
  int peer = -1;             // the client's port: with the socket, what identifies the connection
  std::string peer_address;  // the client's address, for the per-peer bound
  long long accepted_ms = 0;
  // Reading a request (or waiting for the next one); otherwise a handler runs or
  // an answer is being written.
  std::atomic<bool> reading{true};
  std::atomic<bool> started{false};  // a worker thread serves it
  std::atomic<bool> first{true};     // no answer written yet
  std::atomic<long long> phase_start_ms{0};
  std::atomic<bool> close_after{false};
  std::atomic<bool> shut{false};
};

namespace {

thread_local ConnectionGuard::Connection* t_connection = nullptr;
thread_local ConnectionGuard* t_guard = nullptr;

}  // namespace

// The library's task queue: hands each accepted connection to the guard.
class ConnectionGuard::Queue : public httplib::TaskQueue {
 public:
  explicit Queue(ConnectionGuard& guard) : guard_(guard) {}
  ~Queue() override { shutdown(); }
  // Runs on the listener's accept thread, right after the connection was accepted.
  void enqueue(std::function<void()> fn) override { guard_.admit(std::move(fn)); }
  void shutdown() override {
    if (!shut_down_.exchange(true)) guard_.stop_workers();
  }

 private:
  ConnectionGuard& guard_;
  std::atomic<bool> shut_down_{false};
};

ConnectionGuard::ConnectionGuard(GuardLimits limits)
    : limits_(limits), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), watcher_([this] { watch(); }) {}

ConnectionGuard::~ConnectionGuard() {
  stop_workers();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  watcher_.join();
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

httplib::TaskQueue* ConnectionGuard::make_queue() {
  std::lock_guard<std::mutex> lock(mutex_);
  workers_stopping_ = false;
  while (total_workers_ < limits_.threads) spawn_worker_locked();
  return new Queue(*this);
}

void ConnectionGuard::set_port(int port) {
  port_ = port;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir) || local_port(static_cast<int>(fd)) != port) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
      listen(static_cast<int>(fd), SOMAXCONN);  // again on a listening socket: only the backlog changes
  }
  closedir(dir);
}

int ConnectionGuard::connections_open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(connections_.size());
}

std::shared_ptr<ConnectionGuard::Connection> ConnectionGuard::track_new_connection() {
  // The library hands the queue a task, not the socket: the socket is the one
  // connected to this listener's port that is not known yet.
  const int port = port_;
  if (port <= 0) return nullptr;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return nullptr;
  std::shared_ptr<Connection> found;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    {
      // A connection still tracked still owns its socket (it is forgotten only
      // after its task has closed it): no need to ask the kernel.
      std::lock_guard<std::mutex> lock(mutex_);
      if (connections_.count(static_cast<int>(fd))) continue;
    }
    if (local_port(static_cast<int>(fd)) != port) continue;
    const int peer = peer_port(static_cast<int>(fd));
    if (peer < 0) continue;  // the listening socket
    found = std::make_shared<Connection>();
    found->fd = static_cast<int>(fd);
    found->peer = peer;
    found->peer_address = peer_address(found->fd);
    found->accepted_ms = found->phase_start_ms = now_ms();
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[found->fd] = found;
    break;
  }
  closedir(dir);
  if (found) {
    // Every answer leaves at once instead of waiting for the client's delayed
    // acknowledgement (Nagle), whatever the listening socket passed on.
    int on = 1;
    setsockopt(found->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return found;
}

bool ConnectionGuard::request_arrived(const Connection& c) const {
  thread_local std::vector<char> buffer(kPeekBytes);
  const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;  // end of stream: its task ends it at once
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  const std::size_t got = static_cast<std::size_t>(n);
  if (got == buffer.size()) return true;  // more than any head: the library refuses it at once
  if (tls_) {
    // A handshake record, whole: its length is in bytes 3 and 4.
    if (static_cast<unsigned char>(buffer[0]) != 0x16) return true;  // not TLS: refused at once
    if (got < 5) return false;
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(buffer[3])) << 8) | static_cast<unsigned char>(buffer[4]);
    return got >= 5 + length;
  }
  const std::string_view text(buffer.data(), got);
  const std::size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  const std::string head = lower_ascii(text.substr(0, head_end + 2));
  std::string value;
  // A chunked body, or one the client sends only after "100 Continue": the head is
  // the request as far as it can arrive on its own.
  if (header_value(head, "transfer-encoding:", &value) || header_value(head, "expect:", &value)) return true;
  if (!header_value(head, "content-length:", &value)) return true;
  const unsigned long long length = std::strtoull(value.c_str(), nullptr, 10);
  if (length > kLargestBody) return true;  // refused on sight
  const std::size_t body = got - (head_end + 4);
  return body >= std::min<unsigned long long>(length, kBodyBeforeThread);
}

void ConnectionGuard::admit(std::function<void()> fn) {
  std::shared_ptr<Connection> c = track_new_connection();
  const bool arrived = !c || request_arrived(*c);
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished = finished_workers_locked();
    Job job{c, std::move(fn)};
    bool shut_now = false;
    if (waiting_room_.size() + line_.size() >= limits_.max_waiting && !end_oldest_waiting_locked(nullptr))
      shut_now = true;  // every waiting connection has its request: this one is ended
    if (c && shut_now) shut(*c);
    if (c && !arrived && !shut_now) {
      if (waiting_per_peer_[c->peer_address] >= limits_.max_waiting_per_peer)
        end_oldest_waiting_locked(&c->peer_address);
      ++waiting_per_peer_[c->peer_address];
      waiting_room_.push_back(std::move(job));
      auto it = std::prev(waiting_room_.end());
      waiting_by_fd_[c->fd] = it;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.fd = c->fd;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) promote_locked(it, false);
    } else {
      line_.push_back(std::move(job));
    }
  }
  work_cv_.notify_one();
  for (std::thread& t : finished) t.join();
}

void ConnectionGuard::promote_locked(std::list<Job>::iterator it, bool front) {
  const std::shared_ptr<Connection>& c = it->connection;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
  waiting_by_fd_.erase(c->fd);
  auto peer = waiting_per_peer_.find(c->peer_address);
  if (peer != waiting_per_peer_.end() && --peer->second == 0) waiting_per_peer_.erase(peer);
  if (front)
    line_.push_front(std::move(*it));
  else
    line_.push_back(std::move(*it));
  waiting_room_.erase(it);
  work_cv_.notify_one();
}

bool ConnectionGuard::end_oldest_waiting_locked(const std::string* peer) {
  for (auto it = waiting_room_.begin(); it != waiting_room_.end(); ++it) {
    if (peer && it->connection->peer_address != *peer) continue;
    shut(*it->connection);
    promote_locked(it, true);
    return true;
  }
  return false;
}

void ConnectionGuard::spawn_worker_locked() {
  workers_.emplace_back();
  Worker* w = &workers_.back();
  ++total_workers_;
  w->thread = std::thread([this, w] { work(w); });
}

std::vector<std::thread> ConnectionGuard::finished_workers_locked() {
  std::vector<std::thread> out;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      out.push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void ConnectionGuard::stop_workers() {
  std::list<Worker> all;  // the workers keep their addresses: each marks itself done at its end
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_stopping_ = true;
    // Nothing more will arrive: the waiting connections end now.
    while (!waiting_room_.empty()) end_oldest_waiting_locked(nullptr);
    all.swap(workers_);
  }
  work_cv_.notify_all();
  for (Worker& w : all)
    if (w.thread.joinable()) w.thread.join();
}

void ConnectionGuard::work(Worker* self) {
  t_guard = this;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_workers_;
    work_cv_.wait(lock, [this] { return workers_stopping_ || !line_.empty(); });
    --idle_workers_;
    if (line_.empty()) break;  // stopping, and the line is served
    Job job = std::move(line_.front());
    line_.pop_front();
    if (job.connection) {
      // The deadline runs from here: the time spent waiting in line was ours.
      job.connection->phase_start_ms = now_ms();
      job.connection->started = true;
    }
    lock.unlock();
    t_connection = job.connection.get();
    job.fn();
    t_connection = nullptr;
    lock.lock();
    if (job.connection) {
      auto it = connections_.find(job.connection->fd);
      if (it != connections_.end() && it->second == job.connection) connections_.erase(it);
    }
    // Workers started for blocked ones retire once those are back.
    if (!workers_stopping_ && total_workers_ - blocked_workers_ > limits_.threads) break;
  }
  --total_workers_;
  self->done = true;  // joined by the next admit or by stop_workers
}

void ConnectionGuard::begin_blocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++blocked_workers_;
  if (!workers_stopping_ && total_workers_ - blocked_workers_ < limits_.threads && total_workers_ < limits_.max_threads)
    spawn_worker_locked();
}

void ConnectionGuard::end_blocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  --blocked_workers_;
}

ConnectionGuard::BlockingWait::BlockingWait() : guard_(t_guard) {
  if (guard_) guard_->begin_blocking();
}

ConnectionGuard::BlockingWait::~BlockingWait() {
  if (guard_) guard_->end_blocking();
}

void ConnectionGuard::shut(Connection& c) {
  if (c.shut.exchange(true)) return;
  // Only while the socket is still this connection's (its number may have been
  // reused once the connection ended).
  if (peer_port(c.fd) == c.peer && local_port(c.fd) == port_) {
    shutdown(c.fd, SHUT_RDWR);
    ++dropped_;
  }
}

void ConnectionGuard::watch() {
  std::vector<epoll_event> events(256);
  for (;;) {
    const int n = epoll_fd_ >= 0 ? epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 100) : 0;
    if (epoll_fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    for (int i = 0; i < n; ++i) {
      auto found = waiting_by_fd_.find(events[i].data.fd);
      if (found == waiting_by_fd_.end()) continue;
      auto it = found->second;
      if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) || request_arrived(*it->connection)) {
        promote_locked(it, false);
      } else {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.fd = it->connection->fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->connection->fd, &ev);
      }
    }
    const long long now = now_ms();
    // The waiting room is in the order of the accepts: the expired ones come first.
    while (!waiting_room_.empty() &&
           now - waiting_room_.front().connection->accepted_ms > limits_.first_request_deadline.count()) {
      shut(*waiting_room_.front().connection);
      promote_locked(waiting_room_.begin(), true);
    }
    const bool pressed = !line_.empty() && idle_workers_ == 0;
    for (auto& [fd, c] : connections_) {
      if (!c->started || !c->reading || c->shut) continue;
      const auto limit =
          pressed ? limits_.busy_grace : (c->first ? limits_.first_request_deadline : limits_.request_deadline);
      if (now - c->phase_start_ms > limit.count()) shut(*c);
    }
  }
}

void ConnectionGuard::request_read() {
  if (t_connection) t_connection->reading = false;
}

void ConnectionGuard::answer_written() {
  Connection* c = t_connection;
  if (!c) return;
  if (c->close_after) {
    shutdown(c->fd, SHUT_RDWR);  // this thread's own connection: its socket is still open
    return;
  }
  c->phase_start_ms = now_ms();
  c->first = false;
  c->reading = true;
}

void ConnectionGuard::close_after_answer() {
  if (t_connection) t_connection->close_after = true;
}

}  // namespace demo
