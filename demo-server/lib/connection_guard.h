// SPDX-License-Identifier: MIT
#pragma once
// Keeps a listener reachable while clients misbehave: connections that never send
// a request, send it a byte at a time, open by the hundred, or wait on a shared
// resource by the hundred.
//
// The HTTP library gives each connection a worker thread until the connection ends,
// and its read time-out only limits each wait for the next bytes, so a client that
// drips its request (or its TLS handshake) would hold a thread for as long as it
// likes. The guard is the listener's task queue instead, in three parts:
//
// - A waiting room without threads. An accepted connection waits, watched by epoll,
//   until its request has arrived (looked at without reading it: the head and the
//   body or its first 64 KiB; on the TLS listener the whole ClientHello record).
//   One that has not within the first-request deadline of its accept is ended, and
//   so is the oldest waiting one of a peer address that has too many waiting, or of
//   the whole room when it is full. Dripping connections therefore cost a socket
//   each, never a worker.
// - A line of connections whose request is there, served in order by a pool of
//   worker threads; a burst waits here instead of being refused.
// - Deadlines on the served connections: the request read whole within the deadline
//   of a thread taking it up (or of the previous answer, on a kept-alive connection)
//   or the connection is shut down; and while connections with their request wait
//   and every worker is taken, a worker still reading (an idle kept-alive connection,
//   a slow body) gives way after a short grace. The time a handler takes and the time
//   an answer takes to write are not limited here.
//
// A handler that waits for a shared resource (the password hashing's few slots)
// holds a BlockingWait meanwhile: the pool starts another worker for it, up to
// GuardLimits::max_threads, so such waits never take every worker. Each connection's
// socket also gets TCP_NODELAY.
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
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

  // The listener speaks TLS: a request has arrived once the ClientHello has.
  void expect_tls() { tls_ = true; }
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

  // Held by a handler while it waits for a shared resource: its worker does not
  // count against the pool meanwhile. Does nothing off a guard's worker thread.
  class BlockingWait {
   public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

   private:
    ConnectionGuard* guard_;
  };

  // Counts for tests and diagnostics.
  int connections_dropped() const { return dropped_; }
  int connections_open() const;

  struct Connection;  // connection_guard.cpp

 private:
  class Queue;
  friend class Queue;
  struct Job {
    std::shared_ptr<Connection> connection;
    std::function<void()> fn;
  };
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  // On the accept thread: the connection just accepted, into the waiting room or
  // the line.
  void admit(std::function<void()> fn);
  // Ends the workers once the line is served (the waiting room's connections are
  // shut first, so their tasks end at once).
  void stop_workers();
  void work(Worker* self);
  void spawn_worker_locked();
  std::vector<std::thread> finished_workers_locked();
  void begin_blocking();
  void end_blocking();

  // Registers the socket of a connection just accepted (nullptr when it cannot be
  // found, which only costs that connection its deadlines).
  std::shared_ptr<Connection> track_new_connection();
  // Whether the connection's request (or end of stream) is there to be read.
  bool request_arrived(const Connection& c) const;
  // Moves a connection from the waiting room to the line (at the front when it was
  // shut: its task only closes the socket).
  void promote_locked(std::list<Job>::iterator it, bool front);
  // Ends the oldest connection of the waiting room (of `peer`, when given); false
  // when there is none.
  bool end_oldest_waiting_locked(const std::string* peer);
  void watch();
  void shut(Connection& c);

  GuardLimits limits_;
  bool tls_ = false;
  std::atomic<int> port_{0};
  std::atomic<int> dropped_{0};
  int epoll_fd_ = -1;

  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> connections_;  // by socket: waiting or served
  std::list<Job> waiting_room_;                             // in the order of their accepts
  std::map<int, std::list<Job>::iterator> waiting_by_fd_;
  std::map<std::string, std::size_t> waiting_per_peer_;
  std::deque<Job> line_;
  std::list<Worker> workers_;
  std::size_t total_workers_ = 0;
  std::size_t idle_workers_ = 0;
  std::size_t blocked_workers_ = 0;
  bool workers_stopping_ = false;
  std::condition_variable work_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace demo
