#include "app/logout.h"

#include <QTextEdit>

#include "app/app_state.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/ui_services.h"

namespace rd::app {

QString logout_question_text() {
  return QStringLiteral("退出登录后，原文和改写结果将被清空。确定要退出登录吗？");
}

void clear_account_state() {
  AccountState& state = account_state();
  state.session_cookies.set({});
  state.registration_cookies.set({});
  state.csrf_token.clear();
  state.vip_expiry.clear();
  state.is_vip = false;
}

LoginWindow* log_out(MainWindow& main) {
  bool holds_text = false;
  for (const char* name : {"超级编辑框1", "超级编辑框3"}) {
    if (auto* box = main.findChild<QTextEdit*>(QString::fromUtf8(name)))
      holds_text = holds_text || !box->toPlainText().isEmpty();
  }
  if (holds_text && message_box({logout_question_text(), QStringLiteral("询问"), BoxIcon::Question,
                                 BoxButtons::OkCancel, &main}) != BoxAnswer::Ok) {
    return nullptr;
  }
  emit main.logging_out();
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
