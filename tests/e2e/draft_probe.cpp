// SPDX-License-Identifier: MIT
// The client program as the lost-login test runs it: the shipped program's run, which
// logs in, types a text into both boxes once the main window is there and waits.
// Its drafts wait ten minutes after a change, so only the program's own end can
// have saved what it typed. The login watch looks every 300 ms.
//   draft_probe CONFIG_DIR ACCOUNT PASSWORD CAPTCHA INPUT RESULT
// Message boxes answer themselves and are written to stderr as
// "RD-MESSAGE-BOX caption: text"; "PROBE-TYPED" follows the typing.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>

#include "app/login/credential_store.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/shell/program.h"
#include "app/login/remembered_login.h"
#include "app/ui/ui_services.h"
#include "app/workspace/workspace_panel.h"

namespace {

using namespace rd::app;

class ProbeHooks : public ProgramHooks {
 public:
  ProbeHooks(char** argv) : argv_(argv) {}

  void application_ready(QApplication&) override {
    set_message_box_handler([](const BoxRequest& r) {
      std::fprintf(stderr, "RD-MESSAGE-BOX %s: %s\n", r.caption.toUtf8().constData(), r.text.toUtf8().constData());
      std::fflush(stderr);
      return r.buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
    });
    set_settings_folder(argv_[1]);
    set_credential_service_name(QStringLiteral("RewriteDesk-draft-probe"));
    MainWindow::set_watch_period_ms(300);
    WorkspacePanel::set_draft_delay_ms(600000);
  }

  void creation_sequence_done(LoginWindow& login) override {
    login.account_edit()->setText(QString::fromUtf8(argv_[2]));
    login.password_edit()->setText(QString::fromUtf8(argv_[3]));
    login.captcha_edit()->setText(QString::fromUtf8(argv_[4]));
    QPointer<LoginWindow> window(&login);
    QTimer::singleShot(0, &login, [window] {
      if (window) window->findChild<QAbstractButton*>(QStringLiteral("图形按钮3"))->click();
    });
    // Types once the main window is up.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<MainWindow*>(w);
        if (!main || !main->isVisible()) continue;
        poll->stop();
        // After the stored draft (none) has been looked for, so it cannot override.
        QTimer::singleShot(300, main, [this, main] {
          main->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"))->setPlainText(QString::fromUtf8(argv_[5]));
          main->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"))->setPlainText(QString::fromUtf8(argv_[6]));
          std::fprintf(stderr, "PROBE-TYPED\n");
          std::fflush(stderr);
        });
        return;
      }
    });
    poll->start(50);
  }

 private:
  char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: draft_probe CONFIG_DIR ACCOUNT PASSWORD CAPTCHA INPUT RESULT\n");
    return 2;
  }
  ProbeHooks hooks(argv);
  // The probe's own arguments are its hooks'; the program is started without any,
  // as it refuses words it does not know.
  return run_program(1, argv, &hooks);
}
