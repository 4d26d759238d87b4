// SPDX-License-Identifier: MIT
// The client as a desktop program against the demo server: a slow login shows that
// it is busy and keeps what the user types, and a log-out leads back to a login
// window from which another account logs in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "client_fixture.h"
#include "screenshot.h"
#include "skin/picture_box.h"

namespace rd::app {
namespace {

using test::control;
using test::DemoServer;
using test::settle;

class DesktopAgainstDemoServer : public test::ClientFixture {};

// The service takes 1.5 s over the login's first request. Meanwhile the login button
// is disabled, the busy cursor shows, typing reaches the boxes, and neither Enter,
// the page's tab nor the captcha picture starts anything.
TEST_F(DesktopAgainstDemoServer, ASlowLoginShowsItIsBusyAndKeepsWhatIsTyped) {
  QPointer<LoginWindow> login = open_login_window();
  login->show();
  login->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(login));
  login->account_edit()->setText(QStringLiteral("vipdemo"));
  login->password_edit()->setText(QStringLiteral("vipdemo123"));
  const QImage captcha_before = control<skin::PictureBox>(*login, "图片框1")->picture().toImage();
  ASSERT_FALSE(captcha_before.isNull());
  server.admin(
      QStringLiteral("/admin/fault?target=site&mode=delay&delay_ms=1500&count=1"
                     "&path=/zb_users/plugin/vorin_us/cmd.php"));

  struct During {
    bool button_disabled = false, busy_cursor = false;
    QString typed;
    int page = -1;
    bool captcha_kept = false;
    int boxes = -1;
  } during;
  QTimer::singleShot(400, [&] {
    if (!login) return;
    during.button_disabled = !login->login_button()->isEnabled();
    during.busy_cursor =
        QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    // The user types on in the account box, presses Enter in the captcha box and
    // clicks the registration tab and the captcha picture.
    QTest::keyClicks(login->account_edit(), QStringLiteral("-x"));
    QTest::keyClick(login->captcha_edit(), Qt::Key_Return);
    QTest::mouseClick(control(*login, "图形按钮2"), Qt::LeftButton);
    QTest::mouseClick(control(*login, "图片框1"), Qt::LeftButton);
    during.typed = login->account_edit()->text();
    during.page = login->pages()->currentIndex();
    during.captcha_kept = control<skin::PictureBox>(*login, "图片框1")->picture().toImage() == captcha_before;
    during.boxes = static_cast<int>(ui.boxes.size());
    test::save_screenshot(login, QStringLiteral("e2e_login_busy"));
  });
  login->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
  QElapsedTimer clock;
  clock.start();
  QTest::keyClick(login->captcha_edit(), Qt::Key_Return);
  EXPECT_GE(clock.elapsed(), 1400);  // the delay was met

  EXPECT_TRUE(during.button_disabled);
  EXPECT_TRUE(during.busy_cursor);
  EXPECT_EQ(during.typed, QStringLiteral("vipdemo-x"));
  EXPECT_EQ(during.page, 0);
  EXPECT_TRUE(during.captcha_kept);
  EXPECT_EQ(during.boxes, 0);
  // One login went out and succeeded (a second one, with the spent captcha, would
  // have been refused with a message of its own).
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员】vipdemo,欢迎您回来！")});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  settle();
  EXPECT_TRUE(login.isNull());
  ASSERT_NE(main_window(), nullptr);
  EXPECT_EQ(control<QLabel>(*main_window(), "透明标签_用户名")->text(), QStringLiteral("vipdemo"));
}

TEST_F(DesktopAgainstDemoServer, LoggingOutLeadsBackToALoginWindowForAnotherAccount) {
  MainWindow* main = try_login(open_login_window(), QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"));
  ASSERT_NE(main, nullptr);
  const Text first_session = session.account().session_cookies.get();
  ui.boxes.clear();
  QTest::mouseClick(control(*main, "按钮_退出登录"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_TRUE(session.account().csrf_token.empty());
  EXPECT_FALSE(session.account().is_vip);
  LoginWindow* login = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<LoginWindow*>(w); l && l->isVisible()) login = l;
  ASSERT_NE(login, nullptr);
  // A new captcha of a new session.
  EXPECT_FALSE(control<skin::PictureBox>(*login, "图片框1")->picture().isNull());
  EXPECT_FALSE(session.account().session_cookies.get().empty());
  EXPECT_NE(session.account().session_cookies.get(), first_session);

  MainWindow* again = try_login(login, QStringLiteral("regdemo"), QStringLiteral("regdemo123"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【注册会员】regdemo,欢迎您回来！")});
  EXPECT_EQ(control<QLabel>(*again, "透明标签_用户名")->text(), QStringLiteral("regdemo"));
  EXPECT_EQ(control<QLabel>(*again, "透明标签_用户组")->text(), QStringLiteral("注册会员"));
  EXPECT_FALSE(control<QLabel>(*again, "透明标签_到期时间")->isVisible());
  // The new session is the one the service watches.
  ui.boxes.clear();
  again->login_watch();
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace rd::app
