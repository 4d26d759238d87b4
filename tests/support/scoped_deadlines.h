// SPDX-License-Identifier: MIT
#pragma once
// Shorter network deadlines for the length of one test (platform/net_deadlines.h),
// so a case against a server that never finishes takes a second or two. The
// program's own values come back when the guard goes.
#include "platform/net_deadlines.h"

namespace rd::test {

class ScopedDeadlines {
 public:
  explicit ScopedDeadlines(const net::Deadlines& shorter) : saved_(net::deadlines()) { net::set_deadlines(shorter); }
  // Every deadline set to `ms`, overall deadlines included.
  explicit ScopedDeadlines(long ms) : ScopedDeadlines(net::Deadlines{ms, ms, ms, ms, ms, 4, ms, ms}) {}
  ~ScopedDeadlines() { net::set_deadlines(saved_); }
  ScopedDeadlines(const ScopedDeadlines&) = delete;
  ScopedDeadlines& operator=(const ScopedDeadlines&) = delete;

 private:
  net::Deadlines saved_;
};

}  // namespace rd::test
