// SPDX-License-Identifier: MIT
#include "hash_gate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "connection_guard.h"

namespace demo {

HashGate::HashGate(unsigned slots) {
  // hardware_concurrency may report 0, so at least one thread is made.
  const unsigned count = slots > 0 ? slots : std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

HashGate::~HashGate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// BlockingWait marks this wait to the connection guard for its whole duration. The job pointer and
// the done flag live in this frame, so the wait for done must finish before the frame returns.
void HashGate::run_job(const std::function<void()>& job) {
  ConnectionGuard::BlockingWait waiting;
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex_);
  jobs_.push_back(Job{&job, &done});
  work_cv_.notify_one();
  done_cv_.wait(lock, [&] { return done; });
}

void HashGate::work() {
  // Linux takes a thread's id for "this process" here: only this thread is niced.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // When stopping, a worker exits only once the queue is empty, so queued jobs still run.
    if (jobs_.empty()) return;
    Job job = jobs_.front();
    jobs_.pop_front();
    // The lock is released while the hash runs, so callers can queue jobs and other workers can
    // take them.
    lock.unlock();
    (*job.fn)();
    lock.lock();
    *job.done = true;
    done_cv_.notify_all();
  }
}

}  // namespace demo
