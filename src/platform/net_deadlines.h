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
  // A web_request without a time-out of its own: the longest wait for progress and
  // the deadline of the whole request.
  long site_request_ms = 15000;
  // One exchange of the HTTP session layer (the title service's client), in all.
  long session_exchange_ms = 30000;
  // A plain uncached fetch (the update text), in all; also its inactivity limit.
  long fetch_ms = 30000;
  // An opened URL waiting for its answer's head (the connection test, the start of
  // the download), in all.
  long answer_head_ms = 30000;
};

Deadlines deadlines();
void set_deadlines(const Deadlines& values);

}  // namespace rd::net
