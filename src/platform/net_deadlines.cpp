#include "platform/net_deadlines.h"

#include <atomic>

namespace rd::net {
namespace {

// Read by worker threads while a test may set them: each value on its own.
struct Stored {
  std::atomic<long> connection_phase_ms;
  std::atomic<long> site_request_ms;
  std::atomic<long> session_exchange_ms;
  std::atomic<long> fetch_ms;
  std::atomic<long> answer_head_ms;
};

Stored& stored() {
  static Stored s{Deadlines{}.connection_phase_ms, Deadlines{}.site_request_ms, Deadlines{}.session_exchange_ms,
                  Deadlines{}.fetch_ms, Deadlines{}.answer_head_ms};
  return s;
}

}  // namespace

Deadlines deadlines() {
  const Stored& s = stored();
  return Deadlines{s.connection_phase_ms, s.site_request_ms, s.session_exchange_ms, s.fetch_ms, s.answer_head_ms};
}

void set_deadlines(const Deadlines& values) {
  Stored& s = stored();
  s.connection_phase_ms = values.connection_phase_ms;
  s.site_request_ms = values.site_request_ms;
  s.session_exchange_ms = values.session_exchange_ms;
  s.fetch_ms = values.fetch_ms;
  s.answer_head_ms = values.answer_head_ms;
}

}  // namespace rd::net
