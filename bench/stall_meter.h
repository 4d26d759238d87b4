// SPDX-License-Identifier: MIT
// The GUI thread's stall meter the GUI benchmarks share.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace rd::bench {

// The GUI thread's heartbeat, as input reaches it: a helper thread writes a byte to
// a pipe every millisecond and a socket notifier on the GUI thread reads them, the
// way the display connection's events arrive; the longest gap between two reads since
// start() is the stall. (A 1 ms QTimer would not do: Qt runs timers only once no
// posted event waits, so it also counted every posted paint behind the click, which
// a key press does not wait for.)
class StallMeter : public QObject {
 public:
  StallMeter() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      char sink[256];
      while (read(fds_[0], sink, sizeof sink) > 0) {
      }
      beat();
    });
    ticker_ = std::thread([this] {
      while (!quit_.load()) {
        const char one = 1;
        (void)!write(fds_[1], &one, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~StallMeter() override {
    quit_ = true;
    ticker_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  void start() {
    longest_ns_ = 0;
    clock_.start();
    last_ns_ = 0;
    measuring_ = true;
  }
  double stop() {
    beat();
    measuring_ = false;
    return static_cast<double>(longest_ns_) / 1e6;
  }

 private:
  void beat() {
    if (!measuring_) return;
    const qint64 now = clock_.nsecsElapsed();
    longest_ns_ = std::max(longest_ns_, now - last_ns_);
    last_ns_ = now;
  }
  int fds_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  std::thread ticker_;
  std::atomic<bool> quit_{false};
  bool measuring_ = false;
  QElapsedTimer clock_;
  qint64 last_ns_ = 0;
  qint64 longest_ns_ = 0;
};

}  // namespace rd::bench
