// SPDX-License-Identifier: MIT
// The client against the demo server: login as VIP and as registered account, a
// refused login, the check-in, remembered login across restarts, a login that
// fails half-way and is tried again, the network failure message, and a login
// taken over elsewhere ending the program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "app/session/session.h"
#include "app/login/credential_store.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/login/remembered_login.h"
#include "app/service/service_answer.h"
#include "app/shell/window_flow.h"
#include "client_fixture.h"
#include "platform/ini_file.h"
#include "screenshot.h"
#include "skin/picture_box.h"
#include "support/child_process.h"
#include "support/test_server.h"

namespace rd::app {
namespace {

using test::control;
using test::DemoServer;
using test::settle;

class ClientAgainstDemoServer : public test::ClientFixture {
 protected:
  // Opens the login window as start-up does and types the three fields.
  LoginWindow* open_login(const QString& account, const QString& password, const QString& captcha) {
    LoginWindow* w = open_login_window();
    w->account_edit()->setText(account);
    w->password_edit()->setText(password);
    w->captcha_edit()->setText(captcha);
    return w;
  }
};

TEST_F(ClientAgainstDemoServer, VipAccountReachesTheMainWindowWithItsLevelAndExpiry) {
  QPointer<LoginWindow> login =
      open_login(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
  auto* captcha = control<skin::PictureBox>(*login, "图片框1");
  EXPECT_FALSE(captcha->picture().isNull());  // the captcha image arrived
  test::save_screenshot(login, QStringLiteral("e2e_login_filled"));
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员】vipdemo,欢迎您回来！")});
  EXPECT_EQ(ui.boxes[0].request.caption, QStringLiteral("信息："));
  settle();
  EXPECT_TRUE(login.isNull());  // the login window is destroyed
  MainWindow* main = main_window();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(control<QLabel>(*main, "透明标签_用户组")->text(), QStringLiteral("VIP会员"));
  EXPECT_EQ(control<QLabel>(*main, "透明标签_用户名")->text(), QStringLiteral("vipdemo"));
  auto* expiry = control<QLabel>(*main, "透明标签_到期时间");
  EXPECT_TRUE(expiry->isVisible());
  EXPECT_TRUE(expiry->text().startsWith(QStringLiteral("VIP会员到期时间：20"))) << expiry->text().toStdString();
  EXPECT_TRUE(session.account().is_vip);
  EXPECT_FALSE(session.account().csrf_token.empty());
  test::save_screenshot(main, QStringLiteral("e2e_main_window_vip"));
}

TEST_F(ClientAgainstDemoServer, RegisteredAccountShowsRegisteredLevel) {
  LoginWindow* login =
      open_login(QStringLiteral("regdemo"), QStringLiteral("regdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
  QTest::keyClick(login->captcha_edit(), Qt::Key_Return);  // Enter in the captcha box logs in
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【注册会员】regdemo,欢迎您回来！")});
  settle();
  MainWindow* main = main_window();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(control<QLabel>(*main, "透明标签_用户组")->text(), QStringLiteral("注册会员"));
  EXPECT_FALSE(control<QLabel>(*main, "透明标签_到期时间")->isVisible());
  EXPECT_FALSE(session.account().is_vip);
  test::save_screenshot(main, QStringLiteral("e2e_main_window_registered"));
}

TEST_F(ClientAgainstDemoServer, ARefusedLoginShowsTheServicesMessageAndKeepsTheWindow) {
  QPointer<LoginWindow> login = open_login(QStringLiteral("vipdemo"), QStringLiteral("wrong-password"),
                                           QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  const QString refusal = ui.boxes[0].request.text;
  EXPECT_FALSE(refusal.isEmpty());
  EXPECT_NE(refusal, network_failure_text());
  EXPECT_FALSE(refusal.contains(QStringLiteral("欢迎您回来")));
  EXPECT_FALSE(refusal.contains(QStringLiteral("\\u")));  // unescaped
  // A wrong captcha is refused with the service's message too.
  login->password_edit()->setText(QStringLiteral("vipdemo123"));
  login->captcha_edit()->setText(QStringLiteral("0000"));
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_FALSE(ui.boxes[1].request.text.isEmpty());
  settle();
  ASSERT_FALSE(login.isNull());
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_TRUE(session.account().csrf_token.empty());
  test::save_screenshot(login, QStringLiteral("e2e_login_refused"));
}

TEST_F(ClientAgainstDemoServer, CheckInTwice) {
  LoginWindow* login =
      open_login(QStringLiteral("regdemo"), QStringLiteral("regdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  settle();
  MainWindow* main = main_window();
  ASSERT_NE(main, nullptr);
  ui.boxes.clear();
  QTest::mouseClick(control(*main, "图形按钮1"), Qt::LeftButton);
  QTest::mouseClick(control(*main, "图形按钮1"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_FALSE(ui.boxes[0].request.text.isEmpty());
  EXPECT_FALSE(ui.boxes[1].request.text.isEmpty());
  EXPECT_NE(ui.boxes[0].request.text, ui.boxes[1].request.text);  // the second day's check-in is refused
  EXPECT_EQ(ui.boxes[1].request.caption, QStringLiteral("信息："));
  // With the server gone the check-in says the network failed.
  server.stop();
  QTest::mouseClick(control(*main, "图形按钮1"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 3u);
  EXPECT_EQ(ui.boxes[2].request.text, network_failure_text());
}

TEST_F(ClientAgainstDemoServer, RememberedAccountAndPasswordAcrossRestarts) {
  if (!test::credential_store_reachable()) GTEST_SKIP() << "no Secret Service reachable (scripts/test starts one)";
  LoginWindow* login =
      open_login(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(login->remember_password_box(), Qt::LeftButton, {}, QPoint(7, 7));
  ASSERT_TRUE(login->remember_account_box()->isChecked());
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  settle();
  ASSERT_NE(main_window(), nullptr);
  const std::string ini = settings.config_path().toStdString();
  EXPECT_FALSE(ini_read(ini, "User", "username").empty());
  EXPECT_EQ(ini_read(ini, "User", "pass"), "");  // the password is in the store, not the file
  delete main_window();

  // Next start: both come back.
  auto* again = new LoginWindow(session);
  join_window_flow(*again);
  again->run_creation_sequence();
  EXPECT_EQ(again->account_edit()->text(), QStringLiteral("vipdemo"));
  EXPECT_EQ(again->password_edit()->text(), QStringLiteral("vipdemo123"));
  EXPECT_TRUE(again->remember_account_box()->isChecked());
  EXPECT_TRUE(again->remember_password_box()->isChecked());
  test::save_screenshot(again, QStringLiteral("e2e_login_remembered"));
  // Log in again without remembering the password: the next start fills the account only.
  again->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(again->remember_password_box(), Qt::LeftButton, {}, QPoint(7, 7));
  QTest::mouseClick(control(*again, "图形按钮3"), Qt::LeftButton);
  settle();
  ASSERT_NE(main_window(), nullptr);
  delete main_window();
  auto* third = new LoginWindow(session);
  join_window_flow(*third);
  third->run_creation_sequence();
  EXPECT_EQ(third->account_edit()->text(), QStringLiteral("vipdemo"));
  EXPECT_EQ(third->password_edit()->text(), QString());
  EXPECT_TRUE(third->remember_account_box()->isChecked());
  EXPECT_FALSE(third->remember_password_box()->isChecked());
}

// The service accepts the login, then the user centre or the level query gets no
// answer. The captcha is spent by then: the client clears the token, loads a new
// captcha and says what happened, and the next try logs in.
TEST_F(ClientAgainstDemoServer, ALoginThatFailsHalfWayCanBeTriedAgain) {
  const char* const paths[] = {"/Ucenter", "/zb_users/plugin/vorin_us/json/Get.php"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    ui.boxes.clear();
    session.account().csrf_token = "left from before";
    QPointer<LoginWindow> login =
        open_login(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
    server.admin(QStringLiteral("/admin/fault?target=site&mode=close&count=1&path=") + QString::fromLatin1(path));
    QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
    ASSERT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
    settle();
    ASSERT_FALSE(login.isNull());
    EXPECT_EQ(main_window(), nullptr);
    EXPECT_TRUE(session.account().csrf_token.empty());
    EXPECT_TRUE(login->captcha_edit()->text().isEmpty());  // the old code is spent
    EXPECT_FALSE(control<skin::PictureBox>(*login, "图片框1")->picture().isNull());

    // The user types the new captcha and tries again.
    ui.boxes.clear();
    login->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
    QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
    ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员】vipdemo,欢迎您回来！")});
    settle();
    ASSERT_NE(main_window(), nullptr);
    EXPECT_FALSE(session.account().csrf_token.empty());
    delete main_window();
  }
}

TEST_F(ClientAgainstDemoServer, ServerDownGivesTheNetworkFailureMessage) {
  QPointer<LoginWindow> login =
      open_login(QStringLiteral("vipdemo"), QStringLiteral("vipdemo123"), QString::fromLatin1(DemoServer::kCaptcha));
  server.stop();
  QTest::mouseClick(control(*login, "图形按钮3"), Qt::LeftButton);
  ASSERT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  settle();
  ASSERT_FALSE(login.isNull());
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(main_window(), nullptr);
  test::save_screenshot(login, QStringLiteral("e2e_login_network_failure"));
}

// The program itself, as a child process: it logs in, the login is taken over
// elsewhere, the watch shows its message and the program ends.
TEST_F(ClientAgainstDemoServer, ALoginTakenOverElsewhereEndsTheProgram) {
  QProcessEnvironment env = server.client_environment();
  env.insert(QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Ok,Ok"));
  env.insert(QStringLiteral("RD_TEST_WATCH_PERIOD_MS"), QStringLiteral("300"));
  env.insert(QStringLiteral("RD_TEST_CONFIG_DIR"), settings.dir.path());
  env.insert(QStringLiteral("RD_TEST_LOGIN"), QStringLiteral("vipdemo:vipdemo123:") + DemoServer::kCaptcha);
  test::ChildProcess client;
  std::string why;
  ASSERT_TRUE(client.start(RD_CLIENT_BIN, {}, DemoServer::entries(env), {}, &why)) << why;

  auto wait_for = [&](const QString& text, int ms) {
    const std::string wanted = text.toStdString();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && client.errors().find(wanted) == std::string::npos && client.running()) QTest::qWait(50);
    return client.errors().find(wanted) != std::string::npos;
  };
  ASSERT_TRUE(wait_for(QStringLiteral("【VIP会员】vipdemo,欢迎您回来！"), 20000)) << client.errors();
  // The watch keeps passing while the login holds.
  QTest::qWait(800);
  ASSERT_TRUE(client.running()) << client.errors();
  server.admin(QStringLiteral("/admin/login/take-over?account=vipdemo"));
  EXPECT_TRUE(wait_for(QStringLiteral("RD-MESSAGE-BOX 信息：: 你的登录已到期，或已在其它地方登录"), 20000))
      << client.errors();
  ASSERT_TRUE(client.wait_for_exit(20000));
  EXPECT_FALSE(client.crashed());
  EXPECT_EQ(client.exit_code(), 0);
}

// The program itself, as a child process: the service takes the login, but its user
// centre comes back without the token. The program cannot go on; it says so before
// it ends, never silently.
TEST_F(ClientAgainstDemoServer, AUserCentreWithoutATokenEndsTheProgramWithItsReason) {
  QProcessEnvironment env = server.client_environment();
  env.insert(QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Ok,Ok"));
  env.insert(QStringLiteral("RD_TEST_CONFIG_DIR"), settings.dir.path());
  env.insert(QStringLiteral("RD_TEST_LOGIN"), QStringLiteral("vipdemo:vipdemo123:") + DemoServer::kCaptcha);
  server.admin(QStringLiteral("/admin/fault?target=site&mode=garbage&count=1&path=/Ucenter"));
  test::ChildProcess client;
  std::string why;
  ASSERT_TRUE(client.start(RD_CLIENT_BIN, {}, DemoServer::entries(env), {}, &why)) << why;
  ASSERT_TRUE(client.wait_for_exit(30000)) << client.errors();
  EXPECT_FALSE(client.crashed());
  EXPECT_EQ(client.exit_code(), 0);
  const QString errors = QString::fromStdString(client.errors());
  EXPECT_EQ(errors.count(QStringLiteral("RD-MESSAGE-BOX")), 1) << client.errors();
  EXPECT_TRUE(errors.contains(QStringLiteral("RD-MESSAGE-BOX 信息：: ") + missing_token_text())) << client.errors();
  EXPECT_FALSE(errors.contains(QStringLiteral("欢迎您回来"))) << client.errors();
}

// The program itself with a site root that is not https: one warning naming the
// address, the end of the program, and not one request sent (not even the captcha
// load at start-up), so no password digest or cookie travels in clear.
TEST(InsecureSiteRoot, TheProgramRefusesItAtStartUpWithoutARequest) {
  if (!QFileInfo(QStringLiteral(RD_CLIENT_BIN)).isExecutable()) GTEST_SKIP() << "the client is not built";
  test::TestServer site;  // plain HTTP: records whatever would reach it
  ASSERT_TRUE(site.ok());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("REWRITE_DESK_SITE_ROOT"), QString::fromStdString(site.url("")));
  env.insert(QStringLiteral("REWRITE_DESK_UPDATE_URL"), QString::fromStdString(site.url("/gx.txt")));
  env.insert(QStringLiteral("REWRITE_DESK_CONNECTIVITY_URL"), QString::fromStdString(site.url("/generate_204")));
  env.insert(QStringLiteral("RD_TEST_BOX_ANSWERS"), QStringLiteral("Ok"));
  QTemporaryDir config;
  env.insert(QStringLiteral("RD_TEST_CONFIG_DIR"), config.path());
  std::vector<std::string> entries;
  for (const QString& entry : env.toStringList()) entries.push_back(entry.toStdString());
  test::ChildProcess client;
  std::string why;
  ASSERT_TRUE(client.start(RD_CLIENT_BIN, {}, entries, {}, &why)) << why;
  ASSERT_TRUE(client.wait_for_exit(20000)) << client.errors();
  EXPECT_FALSE(client.crashed());
  EXPECT_EQ(client.exit_code(), 1);
  const QString errors = QString::fromStdString(client.errors());
  EXPECT_EQ(errors.count(QStringLiteral("RD-MESSAGE-BOX")), 1) << client.errors();
  EXPECT_TRUE(errors.contains(QStringLiteral("服务网站的地址不是 https 地址"))) << client.errors();
  EXPECT_TRUE(errors.contains(QString::fromStdString(site.url("")))) << client.errors();
  EXPECT_EQ(site.count(), 0u) << "a request went out: " << site.last().path;
}

}  // namespace
}  // namespace rd::app
