// SPDX-License-Identifier: MIT
#include "app/ui/worker_queue.h"

namespace rd::app {

WorkerQueue::~WorkerQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WorkerQueue::post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
    thread_id_ = thread_.get_id();
  }
  wake_.notify_one();
}

void WorkerQueue::wait_idle() {
  if (on_worker_thread()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool WorkerQueue::on_worker_thread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable() && std::this_thread::get_id() == thread_id_;
}

void WorkerQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    // A job that fails (out of memory, say) is dropped; the queue and the jobs after
    // it go on, and nothing leaves the thread.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // whatever the job held goes before the queue reads idle
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace rd::app
