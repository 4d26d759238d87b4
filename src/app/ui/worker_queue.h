// SPDX-License-Identifier: MIT
#pragma once
// One worker thread that runs jobs in the order they were posted: the history
// file's reads and writes, the compare view's diff. The thread starts with the first
// job, so an object that is never used costs no thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rd::app {

class WorkerQueue {
 public:
  WorkerQueue() = default;
  // Runs the jobs already posted, then ends the thread.
  ~WorkerQueue();
  WorkerQueue(const WorkerQueue&) = delete;
  WorkerQueue& operator=(const WorkerQueue&) = delete;

  void post(std::function<void()> job);
  // Returns once every job posted before the call has run. Called from a job of
  // this queue it returns at once (it would wait for itself).
  void wait_idle();
  bool on_worker_thread() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace rd::app
