// SPDX-License-Identifier: MIT
#pragma once
// Password hashes on a few threads of their own. Each Argon2id hash (libsodium's
// interactive limits) takes 64 MiB and a core for a while, so logins without a
// bound could take gigabytes and every core. The hashes run on one thread per core
// at a lower scheduling priority, so other requests still get the processor at once
// while logins queue; a request waiting for its hash does not count against its
// listener's workers meanwhile (connection_guard.h).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace demo {

class HashGate {
 public:
  // 0: one thread per core.
  explicit HashGate(unsigned slots = 0);
  ~HashGate();
  HashGate(const HashGate&) = delete;
  HashGate& operator=(const HashGate&) = delete;

  // Runs `hash` on a hashing thread, in turn; returns its result.
  template <class F>
  auto run(F&& hash) {
    decltype(hash()) result{};
    run_job([&] { result = hash(); });
    return result;
  }

 private:
  void run_job(const std::function<void()>& job);
  void work();

  struct Job {
    const std::function<void()>* fn;
    bool* done;
  };
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace demo
