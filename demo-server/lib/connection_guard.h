#pragma once
// Keeps a listener reachable while clients misbehave: connections that never send
// a request, send it a byte at a time, or open by the hundred.
//
// The HTTP library gives each connection a worker thread until the connection ends,
// and its read time-out only limits each wait for the next bytes, so a client that
// drips its request (or its TLS handshake) holds a thread for as long as it likes.
// The guard is the listener's task queue: a fixed pool of worker threads and a
// bounded line of connections waiting for one. It learns each connection's socket
// and gives the request being read a deadline (GuardLimits, options.h): a
// connection that has not delivered its request (TLS handshake, head and body)
// within the deadline of a thread taking it up, or of the end of its previous
// answer, is shut down; so is one that waits in line past the deadline without
// having sent a byte, and one that arrives while the line is full. The time a handler
// takes and the time an answer takes to write are not limited here. Each
// connection's socket also gets TCP_NODELAY.
//
// The routes tell the guard where a request's reading ends (request_read) and the
// logger where its answer is done (answer_written); both act on the connection of
// the calling worker thread.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "options.h"

namespace demo {

class ConnectionGuard {
 public:
  explicit ConnectionGuard(GuardLimits limits = {});
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The listener's port, once it is bound (before it accepts). The library listens
  // with a backlog of 5, so a burst of connections would wait for the clients' SYN
  // retries (seconds); the listening socket gets the system's largest backlog here.
  void set_port(int port);
  // For httplib::Server::new_task_queue; the library owns (and deletes) the queue.
  httplib::TaskQueue* make_queue();

  // On a worker thread: the request of this thread's connection has been read
  // whole; its handler may take as long as it needs.
  static void request_read();
  // On a worker thread (the logger): the answer is written; the connection waits
  // for its next request, which must come within the deadline.
  static void answer_written();
  // On a worker thread: end this connection once the current answer is written.
  static void close_after_answer();

  // Counts for tests and diagnostics.
  int connections_dropped() const { return dropped_; }
  int connections_open() const;

  struct Connection;  // connection_guard.cpp

 private:
  class Queue;
  friend class Queue;

  // Registers the socket of a connection just accepted (nullptr when it cannot be
  // found, which only costs that connection its deadline).
  std::shared_ptr<Connection> track_new_connection();
  void forget(const std::shared_ptr<Connection>& c);
  void watch();
  void shut(Connection& c);

  GuardLimits limits_;
  std::atomic<int> port_{0};
  std::atomic<int> dropped_{0};
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> connections_;  // by socket
  std::condition_variable watch_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace demo
