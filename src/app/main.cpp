// Start-up of Rewrite Desk: shared state, the login window, the message loop.
#include <QApplication>
#include <QTimer>

#include "app/login_window.h"
#include "app/shutdown.h"
#include "platform/command_interpreter.h"

int main(int argc, char** argv) {
  // Started as the command interpreter of the update's swap script: no window.
  if (const auto code = rd::run_as_command_interpreter(argc, argv)) return *code;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("RewriteDesk"));
  // The title service's client is created here once the title logic lands.
  // The exit clean-up runs exactly once however the program ends: end_program runs
  // it itself, the end of the message loop below.
  // TODO(skin): skin::init_transparency() once the transparent-control module is on main.

  auto* login = new rd::app::LoginWindow;  // created hidden
  if (qEnvironmentVariable("RD_TEST_EXIT_WHEN_SHOWN") == QLatin1String("1")) {
    // Start-up measurement: leave as soon as the login window has been painted once.
    QTimer::singleShot(0, login, [] { QApplication::quit(); });
  }
  login->run_creation_sequence();

  const int code = app.exec();
  rd::app::run_exit_cleanup();
  (void)code;
  return 0;
}
