// SPDX-License-Identifier: MIT
#pragma once
// --exit-with-parent: the server ends with the process that started it.

namespace demo {

// Reads (and discards) standard input on a thread of its own; at its end, or on a
// read error, sends this process SIGTERM, which stops the server cleanly. Call it
// after SIGTERM is blocked for sigwait, so the thread inherits that. A launcher
// gives the server one end of a pipe as standard input and keeps the other (close
// on exec): when the launcher ends, even by SIGKILL, the kernel closes its end.
void stop_when_input_ends();

}  // namespace demo
