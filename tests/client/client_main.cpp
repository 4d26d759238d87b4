// SPDX-License-Identifier: MIT
// The client program as the tests run it as a child process: the shipped program,
// driven by RD_TEST_* variables that the shipped binary knows nothing of.
//   RD_TEST_BOX_ANSWERS=Yes,Cancel,...  message boxes answer themselves in that order
//                                       (then Yes or OK) and write
//                                       "RD-MESSAGE-BOX caption: text" to stderr
//   RD_TEST_EXIT_WHEN_SHOWN=1           quits once the login window has been painted
//   RD_TEST_LOGIN=account:password:captcha  fills the login page and clicks log-in
//   RD_TEST_CONFIG_DIR=DIR              Config.ini in DIR
//   RD_TEST_KEYCHAIN_SERVICE=NAME       the credential store's service name
//   RD_TEST_WATCH_PERIOD_MS=N           period of the login watch
//   RD_TEST_UPDATE_CLICK=now|later      clicks 按钮1 or 按钮2 once the update window shows
//   RD_TEST_UPDATE_CLOSE_AFTER_MS=N     asks to close the update window N ms into the download
//   RD_TEST_UPDATE_TRACE=1              writes "RD-UPDATE ..." lines on the update's steps
//   RD_TEST_EXIT_WITH_PARENT=1          ends when standard input ends: the tests' launcher
//                                       holds a pipe to it, so a test that dies takes
//                                       its client with it
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "app/login/credential_store.h"
#include "app/ui/gui_thread.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/shell/program.h"
#include "app/login/remembered_login.h"
#include "app/ui/ui_services.h"
#include "app/update/update_trace.h"
#include "app/update/update_window.h"

namespace {

using namespace rd::app;

// The next scripted answer, then Yes or OK once the list is used up. Boxes are
// always shown on the GUI thread, so the list needs no lock.
BoxAnswer scripted_answer(std::deque<QString>& answers, const BoxRequest& request) {
  std::fprintf(stderr, "RD-MESSAGE-BOX %s: %s\n", request.caption.toUtf8().constData(),
               request.text.toUtf8().constData());
  std::fflush(stderr);
  QString next;
  if (!answers.empty()) {
    next = answers.front();
    answers.pop_front();
  }
  if (next == QLatin1String("no")) return BoxAnswer::No;
  if (next == QLatin1String("cancel")) return BoxAnswer::Cancel;
  if (next == QLatin1String("ok")) return BoxAnswer::Ok;
  if (next == QLatin1String("yes")) return BoxAnswer::Yes;
  return request.buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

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
    // Workers' wake-ups pass here too (app/gui_thread.h).
    rd::app::mark_taken_over(watched);
    rd::app::mark_taken_over(event);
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

// The update's trace lines ("rewritedesk.update") go to stderr as "RD-UPDATE ...";
// any other message goes where it went before. Workers trace too: any thread.
QtMessageHandler g_previous_handler = nullptr;
void write_update_trace(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (context.category && std::strcmp(context.category, update_log().categoryName()) == 0) {
    std::fprintf(stderr, "RD-UPDATE %s\n", message.toUtf8().constData());
    std::fflush(stderr);
    return;
  }
  if (g_previous_handler) g_previous_handler(type, context, message);
}

// Drives the update window as a user would: clicks 按钮1 ("now") or 按钮2 ("later")
// once it is shown, and asks it to close `close_after_ms` into the download.
class UpdateWindowDriver : public QObject {
 public:
  UpdateWindowDriver(QString click, int close_after_ms, QObject* parent)
      : QObject(parent), click_(std::move(click)), close_after_ms_(close_after_ms) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<UpdateWindow*>(watched);
    if (window && event->type() == QEvent::Show && !driven_.contains(window)) {
      driven_.append(window);
      if (close_after_ms_ >= 0) {
        const int ms = close_after_ms_;
        connect(window, &UpdateWindow::download_started, window,
                [window, ms] { QTimer::singleShot(ms, window, &QWidget::close); });
      }
      if (!click_.isEmpty()) {
        const QString button = click_ == QLatin1String("later") ? QStringLiteral("按钮2") : QStringLiteral("按钮1");
        QTimer::singleShot(0, window, [window, button] {
          if (auto* b = window->findChild<QPushButton*>(button)) b->click();
        });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QString click_;
  int close_after_ms_;
  QList<QPointer<UpdateWindow>> driven_;
};

class EnvironmentHooks : public ProgramHooks {
 public:
  void application_ready(QApplication&) override {
    if (qEnvironmentVariableIsSet("RD_TEST_BOX_ANSWERS")) {
      auto answers = std::make_shared<std::deque<QString>>();
      for (const QString& a : qEnvironmentVariable("RD_TEST_BOX_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts))
        answers->push_back(a.trimmed().toLower());
      set_message_box_handler([answers](const BoxRequest& r) { return scripted_answer(*answers, r); });
    }
    if (qEnvironmentVariableIsSet("RD_TEST_CONFIG_DIR"))
      set_settings_folder(qEnvironmentVariable("RD_TEST_CONFIG_DIR").toStdString());
    set_credential_service_name(qEnvironmentVariable("RD_TEST_KEYCHAIN_SERVICE"));
    MainWindow::set_watch_period_ms(qEnvironmentVariableIntValue("RD_TEST_WATCH_PERIOD_MS"));
    if (qEnvironmentVariable("RD_TEST_UPDATE_TRACE") == QLatin1String("1")) {
      QLoggingCategory::setFilterRules(QStringLiteral("rewritedesk.update.info=true"));
      g_previous_handler = qInstallMessageHandler(write_update_trace);
    }
    bool ok = false;
    const int close_ms = qEnvironmentVariableIntValue("RD_TEST_UPDATE_CLOSE_AFTER_MS", &ok);
    const QString click = qEnvironmentVariable("RD_TEST_UPDATE_CLICK");
    if (!click.isEmpty() || (ok && close_ms >= 0))
      qApp->installEventFilter(new UpdateWindowDriver(click, ok && close_ms >= 0 ? close_ms : -1, qApp));
  }

  void login_window_created(LoginWindow& login) override {
    if (qEnvironmentVariable("RD_TEST_EXIT_WHEN_SHOWN") == QLatin1String("1")) {
      quit_when_shown_ = new QuitOnFirstPaint(&login);
      qApp->installEventFilter(quit_when_shown_);
    }
  }

  void creation_sequence_done(LoginWindow& login) override {
    if (quit_when_shown_) quit_when_shown_->arm();
    // "account:password:captcha" is typed into the login page and the login button
    // clicked.
    const QString test_login = qEnvironmentVariable("RD_TEST_LOGIN");
    const qsizetype first = test_login.indexOf(QLatin1Char(':'));
    const qsizetype last = test_login.lastIndexOf(QLatin1Char(':'));
    if (first <= 0 || last <= first) return;
    login.account_edit()->setText(test_login.left(first));
    login.password_edit()->setText(test_login.mid(first + 1, last - first - 1));
    login.captcha_edit()->setText(test_login.mid(last + 1));
    QPointer<LoginWindow> window(&login);
    QTimer::singleShot(0, &login, [window] {
      if (window) window->findChild<QAbstractButton*>(QStringLiteral("图形按钮3"))->click();
    });
  }

 private:
  QPointer<QuitOnFirstPaint> quit_when_shown_;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIntValue("RD_TEST_EXIT_WITH_PARENT") == 1) {
    std::thread([] {
      char buffer[256];
      for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      std::_Exit(3);  // nobody is left to read what a clean end would report
    }).detach();
  }
  EnvironmentHooks hooks;
  return rd::app::run_program(argc, argv, &hooks);
}
