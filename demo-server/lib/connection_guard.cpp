#include "connection_guard.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>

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

}  // namespace

struct ConnectionGuard::Connection {
  int fd = -1;
  int peer = -1;  // the client's port: with the socket, what identifies the connection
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

}  // namespace

class ConnectionGuard::Queue : public httplib::TaskQueue {
 public:
  explicit Queue(ConnectionGuard& guard) : guard_(guard) {
    for (std::size_t i = 0; i < guard_.limits_.threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Queue() override { shutdown(); }

  // Runs on the listener's accept thread, right after the connection was accepted.
  void enqueue(std::function<void()> fn) override {
    std::shared_ptr<Connection> c = guard_.track_new_connection();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A full line: the connection is ended at once. Its task still runs (it owns
      // the socket and closes it) and finds nothing to read.
      if (waiting_.size() >= guard_.limits_.max_waiting && c) guard_.shut(*c);
      waiting_.push_back(Job{std::move(c), std::move(fn)});
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    // The workers finish the connections still waiting: each task closes its socket.
    for (auto& t : threads_) t.join();
  }

 private:
  struct Job {
    std::shared_ptr<Connection> connection;
    std::function<void()> fn;
  };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
      t_connection = job.connection.get();
      if (job.connection) {
        // The deadline runs from here: the time spent waiting in line was ours.
        job.connection->phase_start_ms = now_ms();
        job.connection->started = true;
      }
      job.fn();
      t_connection = nullptr;
      if (job.connection) guard_.forget(job.connection);
    }
  }

  ConnectionGuard& guard_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ConnectionGuard::ConnectionGuard(GuardLimits limits) : limits_(limits), watcher_([this] { watch(); }) {}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  watch_cv_.notify_all();
  watcher_.join();
}

httplib::TaskQueue* ConnectionGuard::make_queue() { return new Queue(*this); }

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
    if (local_port(static_cast<int>(fd)) != port) continue;
    const int peer = peer_port(static_cast<int>(fd));
    if (peer < 0) continue;  // the listening socket
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(static_cast<int>(fd));
    if (it != connections_.end() && it->second->peer == peer) continue;
    found = std::make_shared<Connection>();
    found->fd = static_cast<int>(fd);
    found->peer = peer;
    found->phase_start_ms = now_ms();
    connections_[found->fd] = found;  // replaces a finished connection whose number was reused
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

void ConnectionGuard::forget(const std::shared_ptr<Connection>& c) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(c->fd);
  if (it != connections_.end() && it->second == c) connections_.erase(it);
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
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    watch_cv_.wait_for(lock, std::chrono::milliseconds(100));
    const long long now = now_ms();
    for (auto& [fd, c] : connections_) {
      const auto limit = c->first ? limits_.first_request_deadline : limits_.request_deadline;
      if (!c->reading || c->shut || now - c->phase_start_ms <= limit.count()) continue;
      // One still waiting in line is dropped only when its client has sent nothing
      // in all that time; one that has sent its request waits for a thread.
      int pending = 0;
      if (!c->started && ioctl(c->fd, FIONREAD, &pending) == 0 && pending > 0) continue;
      shut(*c);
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
