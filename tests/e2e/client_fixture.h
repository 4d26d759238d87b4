// SPDX-License-Identifier: MIT
#pragma once
// The in-process client against a demo server of its own: each test gets a fresh
// server, isolated settings, a recorder of boxes and browser calls and a clean
// account state; the client's windows are opened as start-up opens them and all
// removed afterwards (once the workers are done with them).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "app/session/session.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/login/registration.h"
#include "app/rewriting/rewriting.h"
#include "app/shell/window_flow.h"
#include "app_test_support.h"
#include "demo_server.h"

namespace rd::test {

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DemoServer::available()) GTEST_SKIP() << "demo-server is not built yet (build/demo-server/demo-server)";
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
  }
  void TearDown() override {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return app::running_rewritings() == 0 && app::running_registrations() == 0; }, 30000));
    delete_windows<app::MainWindow, app::LoginWindow>();
  }

  // The login window as start-up opens it (captcha loaded, hints, remembered login).
  app::LoginWindow* open_login_window() {
    auto* login = new app::LoginWindow(session);
    app::join_window_flow(*login);
    login->setAttribute(Qt::WA_DeleteOnClose, false);
    login->run_creation_sequence();
    return login;
  }

  static app::MainWindow* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<app::MainWindow*>(w)) return m;
    return nullptr;
  }

  // Fills the login page and presses the login button; the main window, if any.
  app::MainWindow* try_login(app::LoginWindow* login, const QString& account, const QString& password) {
    login->account_edit()->setText(account);
    login->password_edit()->setText(password);
    login->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("图形按钮3")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return main_window();
  }

  IsolatedSettings settings;
  app::Session& session = settings.session;  // each test logs in afresh
  DemoServer server;
  UiRecorder ui;
};

// Logged in, with the main window's rewriting controls at hand.
class RewritingFixture : public ClientFixture {
 protected:
  void log_in_as(const QString& account, const QString& password) {
    main = try_login(open_login_window(), account, password);
    ASSERT_NE(main, nullptr) << "login failed";
    ui.boxes.clear();  // the greeting
    input = main->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
    output = main->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
    input_count = main->findChild<QLabel*>(QStringLiteral("透明标签_字数统计"));
    output_count = main->findChild<QLabel*>(QStringLiteral("透明标签_之后"));
    status = main->findChild<QLabel*>(QStringLiteral("透明标签4"));
    start = main->findChild<QPushButton*>(QStringLiteral("按钮1"));
    ASSERT_TRUE(input && output && input_count && output_count && status && start);
  }

  // Types `text`, presses the start button and waits for the worker to finish.
  void rewrite(const QString& text, int wait_ms = 60000) {
    input->setPlainText(text);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return app::running_rewritings() == 0; }, wait_ms));
  }

  app::MainWindow* main = nullptr;
  QTextEdit* input = nullptr;
  QTextEdit* output = nullptr;
  QLabel* input_count = nullptr;
  QLabel* output_count = nullptr;
  QLabel* status = nullptr;
  QPushButton* start = nullptr;
};

}  // namespace rd::test
