// SPDX-License-Identifier: MIT
#pragma once
// The window flow: the one place that switches between the login window and the
// main window. A login that succeeds puts the main window in the login window's
// place; a log-out ends the main window's session and a new login window comes
// back, so another account (or the same one) can log in without restarting the
// program. The windows only report what happened (LoginWindow::logged_in,
// MainWindow::logout_requested).
#include <QString>

namespace rd::app {

struct AccountState;
class LoginWindow;
class MainWindow;

// Joins a window to the flow: a successful login of `login` opens the main window
// in its place (open_main_window); the log-out request of `main` runs log_out.
void join_window_flow(LoginWindow& login);
void join_window_flow(MainWindow& main);

// The main window after a successful login of `login` as `account`: on the screen
// the login window is on, whole where the screen allows. The login window is
// destroyed; the main window joins the flow.
MainWindow* open_main_window(LoginWindow& login, const QString& account);

// log_in (login.h), then open_main_window when it succeeded; nullptr when not.
MainWindow* log_in_and_open(LoginWindow& login);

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
//    main window is closed and destroyed. The login window joins the flow.
// Workers still running for the main window finish without showing their outcome.
// Returns the new login window.
LoginWindow* log_out(MainWindow& main);

// Whether `main` still waits for a rewriting's answer (step 1 asks only then).
bool rewriting_under_way(const MainWindow& main);

// Step 3's clearing of AccountState.
void clear_account_state(AccountState& state);

}  // namespace rd::app
