#pragma once
// At most a few password hashes at once. Each Argon2id hash (libsodium's
// interactive limits) takes 64 MiB and a core for a while, so logins without a
// bound could take gigabytes and every core; the rest wait their turn here (their
// workers do not count against the listener's pool meanwhile, connection_guard.h).
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "connection_guard.h"

namespace demo {

class HashGate {
 public:
  // 0: as many as the machine has cores.
  explicit HashGate(unsigned slots = 0)
      : free_(slots > 0 ? slots : std::max(1u, std::thread::hardware_concurrency())) {}

  // Runs `hash` once a slot is free.
  template <class F>
  auto run(F&& hash) {
    {
      ConnectionGuard::BlockingWait waiting;
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return free_ > 0; });
      --free_;
    }
    struct Release {
      HashGate& gate;
      ~Release() {
        {
          std::lock_guard<std::mutex> lock(gate.mutex_);
          ++gate.free_;
        }
        gate.cv_.notify_one();
      }
    } release{*this};
    return hash();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned free_;
};

}  // namespace demo
