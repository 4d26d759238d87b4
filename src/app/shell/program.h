// SPDX-License-Identifier: MIT
#pragma once
// The program from its first line to its end, with points at which the test build of
// the program (tests/client) steps in; the shipped program passes no hooks.
class QApplication;

namespace rd::app {

class LoginWindow;

class ProgramHooks {
 public:
  virtual ~ProgramHooks() = default;
  // The application object exists; no window yet.
  virtual void application_ready(QApplication&) {}
  // The login window exists, hidden; its creation sequence has not run.
  virtual void login_window_created(LoginWindow&) {}
  // The creation sequence is over (the update check has shown the window, handed
  // over to the update window, or ended the program).
  virtual void creation_sequence_done(LoginWindow&) {}
};

// Runs the program; the process's exit code.
int run_program(int argc, char** argv, ProgramHooks* hooks = nullptr);

}  // namespace rd::app
