// SPDX-License-Identifier: MIT
#pragma once
// Log-out: the main window's session ends and the login window comes back, so
// another account (or the same one) can log in without restarting the program.
#include <QString>

namespace rd::app {

class LoginWindow;
class MainWindow;

// What the question before a log-out says while a rewriting is under way.
QString logout_question_text();

// Ends the session of `main`:
// 1. While a rewriting (or a run in pieces) is under way, asks first (OK/Cancel): its
//    result would not be shown. Cancel keeps everything as it is and gives nullptr.
// 2. main.logging_out() is emitted (nothing is cleared yet), then the two boxes are
//    saved as the account's draft (WorkspacePanel::save_draft_now), which comes back
//    at the account's next login.
// 3. The window's login watch and banner stop, and AccountState is cleared: both
//    cookie texts, the csrf token, the expiry, the VIP flag.
// 4. A new login window opens where the main window was, with a new captcha, the
//    remembered account and password and the focus in its first empty field; the
//    main window is closed and destroyed.
// Workers still running for the main window finish without showing their outcome.
// Returns the new login window.
LoginWindow* log_out(MainWindow& main);

// Whether `main` still waits for a rewriting's answer (step 1 asks only then).
bool rewriting_under_way(const MainWindow& main);

// Step 3's clearing of AccountState.
void clear_account_state();

}  // namespace rd::app
