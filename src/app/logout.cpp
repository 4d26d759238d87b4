// SPDX-License-Identifier: MIT
#include "app/logout.h"

#include "app/app_state.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/piece_rewriting.h"
#include "app/rewriting.h"
#include "app/ui_services.h"
#include "app/workspace_panel.h"

namespace rd::app {

QString logout_question_text() {
  return QStringLiteral("改写还在进行中，退出登录后将收不到这次的结果。确定要退出登录吗？");
}

// Each cookie text is set to empty, the token and expiry are cleared and the VIP flag is reset;
// nothing here touches the remembered login.
void clear_account_state() {
  AccountState& state = account_state();
  state.session_cookies.set({});
  state.registration_cookies.set({});
  state.csrf_token.clear();
  state.vip_expiry.clear();
  state.is_vip = false;
}

// findChild searches all of main's descendants; a run counts only while waiting, a run in pieces
// only while Running or Stopping, and a missing workspace counts as no pieces.
bool rewriting_under_way(const MainWindow& main) {
  const auto* run = main.findChild<RewritingRun*>();
  const auto* pieces = main.workspace() ? main.workspace()->pieces() : nullptr;
  return (run && run->waiting()) ||
         (pieces && (pieces->state() == PieceRewriting::State::Running ||
                     pieces->state() == PieceRewriting::State::Stopping));
}

// Any answer but Ok returns nullptr with nothing changed. logging_out is emitted before the draft
// is saved and the state is cleared, so receivers still see the account. deleteLater keeps main
// valid until control returns to the event loop.
LoginWindow* log_out(MainWindow& main) {
  if (rewriting_under_way(main) && message_box({logout_question_text(), QStringLiteral("询问"), BoxIcon::Question,
                                                BoxButtons::OkCancel, &main}) != BoxAnswer::Ok) {
    return nullptr;
  }
  emit main.logging_out();
  // The two boxes are kept as the account's draft (they come back at its next login).
  if (auto* workspace = main.workspace()) workspace->save_draft_now();
  main.stop_timers();
  clear_account_state();

  auto* login = new LoginWindow;
  login->move(main.pos());
  login->run_after_logout();
  main.hide();
  main.deleteLater();
  return login;
}

}  // namespace rd::app
