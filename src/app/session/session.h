// SPDX-License-Identifier: MIT
#pragma once
// The program's session: what the windows and their workers share for as long as
// the program runs (the login's account record, the update's record and what the
// update reaches outside, the history file). The program makes one at its start and
// hands it to every window and procedure that needs it; tests make their own.
//
// The records keep their own rules for threads (app_state.h, history_service.h): a
// worker is given the session, or better a copy of what it reads, before it starts.
#include "app/session/app_state.h"
#include "app/session/history_service.h"
#include "app/session/update_environment.h"

namespace rd::app {

class Session {
 public:
  // The program's own update environment.
  Session();
  // A download worker still running is let go (it never blocks an end).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  AccountState& account() { return account_; }
  UpdateState& update() { return update_; }
  UpdateEnvironment& update_environment() { return environment_; }
  HistoryService& history() { return history_; }

  // Puts the program's own update environment back.
  void reset_update_environment();
  // Frees the texts of the account and update records (part of the exit clean-up).
  void clear_shared_state();

 private:
  AccountState account_;
  UpdateState update_;
  UpdateEnvironment environment_;
  HistoryService history_;
};

}  // namespace rd::app
