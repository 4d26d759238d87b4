// SPDX-License-Identifier: MIT
// A test process in miniature: starts a program the way the tests do
// (tests/support/child_process), prints the child's process id and its output
// folder, and then waits to be killed.
//   launcher_probe PROGRAM [ARG...]
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: launcher_probe PROGRAM [ARG...]\n");
    return 2;
  }
  // Never destroyed: this process is meant to die by SIGKILL with its child running.
  auto* child = new rd::test::ChildProcess();
  std::string error;
  if (!child->start(argv[1], std::vector<std::string>(argv + 2, argv + argc), {}, {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("CHILD-PID %d %s\n", static_cast<int>(child->pid()), child->folder().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
