// SPDX-License-Identifier: MIT
#include "app/shell/program.h"

#include <QApplication>

#include "app/shell/command_line.h"
#include "app/login/login_window.h"
#include "app/session/session.h"
#include "app/session/shutdown.h"
#include "app/shell/site_root_check.h"
#include "app/rewriting/titles_panel.h"
#include "app/shell/translations.h"
#include "app/shell/window_flow.h"
#include "platform/command_interpreter.h"
#include "platform/settings.h"
#include "skin/skin_window.h"
#include "skin/transparent.h"

namespace rd::app {

int run_program(int argc, char** argv, ProgramHooks* hooks) {
  // Started as the command interpreter of the update's swap script: no window.
  if (const auto code = run_as_command_interpreter(argc, argv)) return *code;
  // --help, --version and a mistaken option end here: no application object (so no
  // display is needed) and no request.
  const CommandLineOutcome command_line = read_command_line(argc, argv);
  if (!command_line.run) {
    print_command_line_outcome(command_line);
    return command_line.exit_code;
  }
  // Not one request to a site root that is not https: the message, and the end.
  if (!settings::is_https_url(settings::site_root())) {
    QApplication app(argc, argv);
    install_qt_chinese_translation();
    if (hooks) hooks->application_ready(app);
    site_root_accepted();
    return 1;
  }
  // The program's session, for the program's life. Never destroyed: a worker still
  // running (a rewriting, a download) may use its records while the process ends.
  auto* const session = new Session;
  // At every end the records' texts are freed first, and what the history thread
  // still holds is written and its file closed (the main window's step saves the
  // drafts after it).
  add_exit_cleanup_step([session] {
    session->clear_shared_state();
    session->history().close();
  });
  // The login window's creation sequence begins with its captcha request and the
  // update check's two requests: send them now, so their round trips overlap the
  // toolkit's start, the window's construction and one another.
  CreationRequests ahead = start_creation_requests(*session);
  QApplication app(argc, argv);
  // The window's pictures decode while its controls are made (not before the
  // application object: Qt takes the first thread that uses it for the main one).
  skin::preload_artwork(LoginWindow::artwork_names());
  QApplication::setApplicationName(QStringLiteral("RewriteDesk"));
  // Wayland desktops match the window to its menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.rewritedesk.RewriteDesk"));
  install_qt_chinese_translation();
  if (hooks) hooks->application_ready(app);
  // The title service's one client, released by the exit clean-up.
  create_title_service();
  // The exit clean-up runs exactly once however the program ends: end_program runs
  // it itself, and the end of the message loop below.
  init_transparency();

  auto* login = new LoginWindow(*session);  // created hidden
  join_window_flow(*login);
  if (hooks) hooks->login_window_created(*login);
  login->run_creation_sequence(std::move(ahead));
  if (hooks) hooks->creation_sequence_done(*login);

  app.exec();
  run_exit_cleanup();
  return 0;
}

}  // namespace rd::app
