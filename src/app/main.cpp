// Start-up of Rewrite Desk: shared state, the login window, the message loop.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <future>

#include "app/login_window.h"
#include "app/shutdown.h"
#include "app/site_root_check.h"
#include "app/titles_panel.h"
#include "platform/command_interpreter.h"
#include "platform/settings.h"
#include "skin/transparent.h"

namespace {

// Start-up measurement: leaves the program once the login window has been painted.
// The quit waits until the creation sequence is over: a quit during one of its local
// event loops would only end that loop.
class QuitOnFirstPaint : public QObject {
 public:
  using QObject::QObject;
  void arm() {
    armed_ = true;
    if (painted_) QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window's own background is painted by its picture boxes: any paint of a
    // widget of the window counts.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && !painted_ && widget && widget->window() == parent()) {
      painted_ = true;
      if (armed_) QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool painted_ = false;
  bool armed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Started as the command interpreter of the update's swap script: no window.
  if (const auto code = rd::run_as_command_interpreter(argc, argv)) return *code;
  // Not one request to a site root that is not https: the message, and the end.
  if (!rd::settings::is_https_url(rd::settings::site_root())) {
    QApplication app(argc, argv);
    rd::app::site_root_accepted();
    return 1;
  }
  // The login window's first step is its captcha request: send it now, so the round
  // trip overlaps the toolkit's start and the window's construction.
  std::future<rd::Bytes> login_captcha = std::async(std::launch::async, rd::app::fetch_login_captcha);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RewriteDesk"));
  // The title service's one client, released by the exit clean-up.
  rd::app::create_title_service();
  // The exit clean-up runs exactly once however the program ends: end_program runs
  // it itself, and the end of the message loop below.
  rd::init_transparency();

  auto* login = new rd::app::LoginWindow;  // created hidden
  QuitOnFirstPaint* quit_when_shown = nullptr;
  if (qEnvironmentVariable("RD_TEST_EXIT_WHEN_SHOWN") == QLatin1String("1")) {
    quit_when_shown = new QuitOnFirstPaint(login);
    app.installEventFilter(quit_when_shown);
  }
  login->run_creation_sequence(std::move(login_captcha));
  if (quit_when_shown) quit_when_shown->arm();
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
