// SPDX-License-Identifier: MIT
#pragma once
// The program's command line, read before any application object exists: --help and
// --version print and end without a display or a request, a mistake ends with
// status 2. Qt's own options (-platform, -style, ...) pass on to Qt.
#include <string>

namespace rd::app {

struct CommandLineOutcome {
  bool run = true;  // false: print and end with exit_code
  int exit_code = 0;
  std::string output;  // for standard output
  std::string error;   // for standard error
};

CommandLineOutcome read_command_line(int argc, char** argv);

// Prints the outcome's texts (nothing when it runs).
void print_command_line_outcome(const CommandLineOutcome& outcome);

}  // namespace rd::app
