// SPDX-License-Identifier: MIT
#pragma once
// A one-way gate between a test and a server handler: the handler waits until the
// test opens it (or the time limit passes, so a failing test never hangs). Make it
// with std::make_shared and let the handler capture the pointer: the handler's
// thread may still be waking up when the test body has already returned.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rd::test {

class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // True when opened, false when the limit passed first.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }
  bool is_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace rd::test
