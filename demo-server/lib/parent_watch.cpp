// SPDX-License-Identifier: MIT
#include "parent_watch.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace demo {

void stop_when_input_ends() {
  std::thread([] {
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      // Data read is thrown away. An interrupted read is retried, while end of input (zero) or any
      // other read error falls through to SIGTERM.
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
}

}  // namespace demo
