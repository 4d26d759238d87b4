// SPDX-License-Identifier: MIT
#pragma once
// A main window logged in as "writer" (history and drafts in the test's own file),
// its rewriting requests answered by a PieceService, boxes and the browser recorded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStringEncoder>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "app/session/session.h"
#include "app/main/main_window.h"
#include "app/rewriting/piece_rewriting.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/result_compare.h"
#include "app/rewriting/rewriting.h"
#include "app/workspace/workspace_panel.h"
#include "app_test_support.h"
#include "piece_service.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace rd::test {

inline const char kWorkspaceSiteRoot[] = "https://127.0.0.1:4431";

inline std::u16string wide(const QString& text) { return std::u16string(app::wide_view(text)); }

// `text` as GB18030 bytes, as older Chinese editors save it.
inline std::string gb18030(const QString& text) {
  QStringEncoder encoder("GB18030");
  const QByteArray bytes = encoder.encode(text);
  EXPECT_TRUE(encoder.isValid() && !encoder.hasError());
  return bytes.toStdString();
}

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("REWRITE_DESK_SITE_ROOT", kWorkspaceSiteRoot);
    session.account().is_vip = false;
    app::set_service_request([this](const Text& url, const WebRequestParams& p) { return service(url, p); });
    window = open_window();
  }
  void TearDown() override {
    service.release();
    EXPECT_TRUE(QTest::qWaitFor([] { return app::running_rewritings() == 0; }, 10000));
    settle();
    delete window;
    app::set_service_request({});
    app::WorkspacePanel::set_draft_delay_ms(0);
  }

  // A main window as the login opens it, for `account`.
  app::MainWindow* open_window(const QString& account = QStringLiteral("writer")) {
    auto* w = new app::MainWindow(session);
    w->set_account(account);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    settle();
    return w;
  }

  template <class W = QWidget>
  W* control(const char* name, app::MainWindow* w = nullptr) const {
    W* found = (w ? w : window)->findChild<W*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QTextEdit* input(app::MainWindow* w = nullptr) const { return control<QTextEdit>("超级编辑框1", w); }
  QTextEdit* output(app::MainWindow* w = nullptr) const { return control<QTextEdit>("超级编辑框3", w); }
  QLabel* status(app::MainWindow* w = nullptr) const { return control<QLabel>("透明标签4", w); }
  app::WorkspacePanel* panel(app::MainWindow* w = nullptr) const { return (w ? w : window)->workspace(); }

  // Everything handed to the history's thread has run, and its answers (and the
  // compare view's) have reached the window.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      session.history().wait_idle();
      QCoreApplication::processEvents();
    }
    if (!window) return;
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panel()->compare()->busy(); }, 10000));
  }

  // 按钮1 with `text`, until its outcome is shown.
  void rewrite(const QString& text) {
    input()->setPlainText(text);
    QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return app::running_rewritings() == 0; }, 10000));
    settle();
  }

  IsolatedSettings settings;
  app::Session& session = settings.session;
  UiRecorder ui;
  PieceService service;
  app::MainWindow* window = nullptr;
};

}  // namespace rd::test
