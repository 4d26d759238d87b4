// SPDX-License-Identifier: MIT
// A small program of the tests' own that does nothing until it is ended: a
// stand-in for a running copy of the client wherever a test needs a process with
// a file name of its choosing (copies of it under other names, in other folders).
// It ends by itself after the seconds given (default 60), so nothing outlives a
// test that failed to end it.
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  long seconds = argc > 1 ? strtol(argv[1], nullptr, 10) : 60;
  if (seconds <= 0 || seconds > 600) seconds = 60;
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0) {
  }
  return 0;
}
