// SPDX-License-Identifier: MIT
#pragma once
// The deadlines that the network layers apply to every request, in one place: the
// connection phase of any request, and the overall deadline of each path whose
// caller gives none of its own. A server that answers slowly, a byte at a time or
// never can hold a request no longer than these.
//
// Tests shorten them (set_deadlines) so that a case against a server that never
// finishes takes seconds instead of half a minute; the program never changes them.
namespace rd::net {

struct Deadlines {
  // Name resolution and connect (TLS handshake included) of one request, in all.
  long connection_phase_ms = 15000;
  // A web_request without a time-out of its own: the longest wait for progress
  // (its whole exchange gets overall_deadline_ms of it).
  long site_request_ms = 15000;
  // One exchange of the HTTP session layer (the title service's client), in all.
  long session_exchange_ms = 30000;
  // A plain uncached fetch (the update text), in all; also its inactivity limit.
  long fetch_ms = 30000;
  // An opened URL waiting for its answer's head (the connection test, the start of
  // the download), in all.
  long answer_head_ms = 30000;
  // A request whose no-progress limit is T ends overall_factor x T after it began,
  // but never sooner than overall_floor_ms: a slow answer that keeps arriving
  // finishes, a dripped one still ends.
  long overall_factor = 4;
  long overall_floor_ms = 60000;
  // Tests only: the longest overall deadline of all (0: none, as in the program).
  long overall_cap_ms = 0;
};

Deadlines deadlines();
// The overall deadline of a request whose no-progress limit is `no_progress_ms`
// (0 or less: no limit of its own, the floor holds).
long overall_deadline_ms(long no_progress_ms);
void set_deadlines(const Deadlines& values);

// The limit of a request's connection phase (name resolution, connect and TLS
// handshake together) from its resolve and connect time-outs (0 or less: none
// given): their sum, and never more than the connection-phase deadline.
long connection_phase_ms(long resolve_ms, long connect_ms);

}  // namespace rd::net
