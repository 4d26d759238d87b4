// Start-up of Rewrite Desk: shared state, the login window, the message loop.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "app/login_window.h"
#include "app/shutdown.h"
#include "app/titles_panel.h"
#include "skin/transparent.h"

namespace {

class QuitOnFirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RewriteDesk"));
  // The title service's one client, released by the exit clean-up.
  rd::app::create_title_service();
  // The exit clean-up runs exactly once however the program ends: end_program runs
  // it itself, the end of the message loop below.
  rd::init_transparency();

  auto* login = new rd::app::LoginWindow;  // created hidden
  if (qEnvironmentVariable("RD_TEST_EXIT_WHEN_SHOWN") == QLatin1String("1")) {
    // Start-up measurement: leave as soon as the login window has been painted once.
    login->installEventFilter(new QuitOnFirstPaint(login));
  }
  login->run_creation_sequence();
  const QString test_login = qEnvironmentVariable("RD_TEST_LOGIN");
  if (!test_login.isEmpty()) {
    // Tests that run the program as a child process: "account:password:captcha" is
    // typed into the login page and the login button clicked.
    const qsizetype first = test_login.indexOf(QLatin1Char(':'));
    const qsizetype last = test_login.lastIndexOf(QLatin1Char(':'));
    if (first > 0 && last > first) {
      login->account_edit()->setText(test_login.left(first));
      login->password_edit()->setText(test_login.mid(first + 1, last - first - 1));
      login->captcha_edit()->setText(test_login.mid(last + 1));
      QTimer::singleShot(0, login, [login] {
        login->findChild<QAbstractButton*>(QStringLiteral("图形按钮3"))->click();
      });
    }
  }

  const int code = app.exec();
  rd::app::run_exit_cleanup();
  (void)code;
  return 0;
}
