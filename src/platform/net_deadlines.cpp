// SPDX-License-Identifier: MIT
#include "platform/net_deadlines.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace rd::net {
namespace {

// Read by worker threads while a test may set them: each value on its own.
struct Stored {
  std::atomic<long> connection_phase_ms;
  std::atomic<long> site_request_ms;
  std::atomic<long> session_exchange_ms;
  std::atomic<long> fetch_ms;
  std::atomic<long> answer_head_ms;
  std::atomic<long> overall_factor;
  std::atomic<long> overall_floor_ms;
  std::atomic<long> overall_cap_ms;
};

// The Stored values are built on first use from a default-constructed Deadlines, so the defaults
// are written only in the header. A function-local static is initialised once even when threads
// reach it together, so every caller shares the same Stored.
Stored& stored() {
  const Deadlines d;
  static Stored s{d.connection_phase_ms, d.site_request_ms, d.session_exchange_ms, d.fetch_ms,
                  d.answer_head_ms,      d.overall_factor,  d.overall_floor_ms,    d.overall_cap_ms};
  return s;
}

}  // namespace

Deadlines deadlines() {
  const Stored& s = stored();
  return Deadlines{s.connection_phase_ms, s.site_request_ms, s.session_exchange_ms, s.fetch_ms,
                   s.answer_head_ms,      s.overall_factor,  s.overall_floor_ms,    s.overall_cap_ms};
}

void set_deadlines(const Deadlines& values) {
  Stored& s = stored();
  s.connection_phase_ms = values.connection_phase_ms;
  s.site_request_ms = values.site_request_ms;
  s.session_exchange_ms = values.session_exchange_ms;
  s.fetch_ms = values.fetch_ms;
  s.answer_head_ms = values.answer_head_ms;
  s.overall_factor = values.overall_factor;
  s.overall_floor_ms = values.overall_floor_ms;
  s.overall_cap_ms = values.overall_cap_ms;
}

long connection_phase_ms(long resolve_ms, long connect_ms) {
  const long cap = deadlines().connection_phase_ms;
  const long sum = std::max(0L, resolve_ms) + std::max(0L, connect_ms);
  // The cap comes from the current deadlines. With a cap of 15000: resolve 0 and connect 60000
  // give 15000; connect 5000 gives 5000; both 0 or less give 15000, so the result is never 0 while
  // the cap is not.
  return sum > 0 && sum < cap ? sum : cap;
}

long overall_deadline_ms(long no_progress_ms) {
  const Deadlines d = deadlines();
  // With factor 4 and floor 60000: a limit of 30000 gives max(60000, 120000) = 120000; a limit of
  // 10000 gives 60000; a limit of 0 or less skips the product and the floor holds. A cap above 0
  // then lowers either result.
  long ms = d.overall_floor_ms;
  if (no_progress_ms > 0 && d.overall_factor > 0) {
    // Saturates instead of overflowing for a limit of weeks.
    const long most = std::numeric_limits<long>::max() / d.overall_factor;
    ms = std::max(ms, no_progress_ms > most ? std::numeric_limits<long>::max() : no_progress_ms * d.overall_factor);
  }
  if (d.overall_cap_ms > 0) ms = std::min(ms, d.overall_cap_ms);
  return ms;
}

}  // namespace rd::net
