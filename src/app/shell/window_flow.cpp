// SPDX-License-Identifier: MIT
#include "app/shell/window_flow.h"

#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/session/session.h"
#include "app/main/main_window.h"
#include "app/rewriting/piece_rewriting.h"
#include "app/rewriting/rewriting.h"
#include "app/ui/ui_services.h"
#include "app/workspace/workspace_panel.h"

namespace rd::app {

void join_window_flow(LoginWindow& login) {
  // The login window is the connection's context as well as its sender. The connection ends when
  // that window is destroyed, so the captured reference is not used after that.
  QObject::connect(&login, &LoginWindow::logged_in, &login,
                   [&login](const QString& account) { open_main_window(login, account); });
}

void join_window_flow(MainWindow& main) {
  QObject::connect(&main, &MainWindow::logout_requested, &main, [&main] { log_out(main); });
}

MainWindow* open_main_window(LoginWindow& login, const QString& account) {
  // The main window is built on the login window's session, so the account record, the update
  // record and the history stay the same objects.
  auto* main = new MainWindow(login.session());
  join_window_flow(*main);
  // On the screen the login window is on, whole where the screen allows.
  main->fit_on_screen(login.screen());
  main->show();
  main->activateWindow();
  main->set_account(account);
  login.hide();
  // deleteLater, because this runs from the login window's own logged_in signal. The window is
  // destroyed once control is back in the event loop.
  login.deleteLater();
  return main;
}

MainWindow* log_in_and_open(LoginWindow& login) {
  // An empty optional means the login did not succeed. The login window then stays as it is and
  // nothing opens.
  const std::optional<QString> account = log_in(login.login_page());
  return account ? open_main_window(login, *account) : nullptr;
}

QString logout_question_text() {
  return QStringLiteral("改写还在进行中，退出登录后将收不到这次的结果。确定要退出登录吗？");
}

void clear_account_state(AccountState& state) {
  state.session_cookies.set({});
  state.registration_cookies.set({});
  state.csrf_token.clear();
  state.vip_expiry.clear();
  state.is_vip = false;
}

bool rewriting_under_way(const MainWindow& main) {
  // A missing rewriting or workspace counts as nothing under way. A run in pieces that is still
  // Stopping counts as under way.
  const RewritingRun* run = main.rewriting() ? main.rewriting()->run() : nullptr;
  const auto* pieces = main.workspace() ? main.workspace()->pieces() : nullptr;
  return (run && run->waiting()) || (pieces && (pieces->state() == PieceRewriting::State::Running ||
                                                pieces->state() == PieceRewriting::State::Stopping));
}

LoginWindow* log_out(MainWindow& main) {
  // The question is asked only while something is under way. Any answer other than OK returns with
  // nothing changed.
  if (rewriting_under_way(main) && message_box({logout_question_text(), QStringLiteral("询问"), BoxIcon::Question,
                                                BoxButtons::OkCancel, &main}) != BoxAnswer::Ok) {
    return nullptr;
  }
  // Emitted before the draft is saved and before anything is cleared, so receivers still see the
  // account's state.
  emit main.logging_out();
  // The two boxes are kept as the account's draft (they come back at its next login).
  if (auto* workspace = main.workspace()) workspace->save_draft_now();
  main.stop_timers();
  // The account record is cleared only after the draft is saved and the timers are stopped.
  clear_account_state(main.session().account());

  // The new login window shares the same session, so the history and update records outlive the
  // log-out.
  auto* login = new LoginWindow(main.session());
  join_window_flow(*login);
  login->move(main.pos());
  login->run_after_logout();
  main.hide();
  // deleteLater, because log_out runs from the main window's own logout_requested signal.
  main.deleteLater();
  return login;
}

}  // namespace rd::app
