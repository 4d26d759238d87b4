// SPDX-License-Identifier: MIT
// Registration against the demo server: each presence message with nothing sent,
// refusals from the service (account taken, wrong captcha), a site that does not
// answer, and a successful registration followed by a login with the new account
// and a first rewriting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/login/registration.h"
#include "app/rewriting/rewriting.h"
#include "app/service/service_answer.h"
#include "client_fixture.h"
#include "screenshot.h"
#include "skin/picture_box.h"
#include "skin/picture_button.h"

namespace rd::app {
namespace {

using test::control;
using test::DemoServer;

class RegistrationAgainstDemoServer : public test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    login = open_login_window();
    tabs = login->findChild<QTabWidget*>(QStringLiteral("高级选择夹1"));
    ASSERT_NE(tabs, nullptr);
    for (int i = 4; i <= 7; ++i) {
      edits[i] = login->findChild<QLineEdit*>(QStringLiteral("编辑框%1").arg(i));
      ASSERT_NE(edits[i], nullptr);
    }
    ui.boxes.clear();
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("图形按钮2")), Qt::LeftButton);
    ASSERT_EQ(tabs->currentIndex(), 1);
  }

  void fill(const QString& account, const QString& password, const QString& email, const QString& captcha) {
    edits[4]->setText(account);
    edits[5]->setText(password);
    edits[6]->setText(email);
    edits[7]->setText(captcha);
  }
  void click_register() {
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("图形按钮4")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 30000));
  }
  int account_count() { return server.admin(QStringLiteral("/admin/state"), false).count("\"name\":"); }

  LoginWindow* login = nullptr;
  QTabWidget* tabs = nullptr;
  QLineEdit* edits[8] = {};
};

TEST_F(RegistrationAgainstDemoServer, EachEmptyBoxHasItsMessageAndNothingIsSent) {
  // The page opened with its captcha and its hints.
  EXPECT_FALSE(login->findChild<skin::PictureBox*>(QStringLiteral("图片框5"))->picture().isNull());
  EXPECT_EQ(edits[6]->property("Kavrel_Edit_WindowText").toString(), QStringLiteral("请输入邮箱"));
  test::save_screenshot(login, QStringLiteral("e2e_registration_page"));

  const int accounts = account_count();
  const QString a = QStringLiteral("newwriter"), p = QStringLiteral("secret123"), e = QStringLiteral("n@example.cn"),
                c = QString::fromLatin1(DemoServer::kCaptcha);
  struct Case {
    QString account, password, email, captcha, message;
  };
  const Case cases[] = {
      {QString(), p, e, c, QStringLiteral("请输入您要注册的账号。")},
      {a, QString(), e, c, QStringLiteral("请输入您注册账号的密码。")},
      {a, p, QString(), c, QStringLiteral("请输入您要设定的邮箱地址。")},
      {a, p, e, QString(), QStringLiteral("请输入验证码信息。")},
  };
  for (const Case& k : cases) {
    ui.boxes.clear();
    fill(k.account, k.password, k.email, k.captcha);
    click_register();
    EXPECT_EQ(ui.texts(), std::vector<QString>{k.message});
  }
  EXPECT_EQ(account_count(), accounts);
  EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(RegistrationAgainstDemoServer, RefusalsShowTheServicesMessageAndKeepThePage) {
  struct Case {
    const char* name;
    QString account, captcha, message;
  };
  const Case cases[] = {
      {"account taken", QStringLiteral("regdemo"), QString::fromLatin1(DemoServer::kCaptcha),
       QStringLiteral("该账号已被注册")},
      {"wrong captcha", QStringLiteral("another_one"), QStringLiteral("0000"), QStringLiteral("验证码错误")},
  };
  const int accounts = account_count();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ui.boxes.clear();
    fill(k.account, QStringLiteral("secret123"), QStringLiteral("n@example.cn"), k.captcha);
    click_register();
    EXPECT_EQ(ui.texts(), std::vector<QString>{k.message});
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(edits[4]->text(), k.account);  // the page keeps its contents
  }
  EXPECT_EQ(account_count(), accounts);

  // A site that closes the connection without answering.
  server.admin(QStringLiteral("/admin/fault?target=site&mode=close"));
  ui.boxes.clear();
  fill(QStringLiteral("another_one"), QStringLiteral("secret123"), QStringLiteral("n@example.cn"),
       QString::fromLatin1(DemoServer::kCaptcha));
  click_register();
  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_EQ(tabs->currentIndex(), 1);
}

// A newcomer's first run: registers, logs in with the new account, rewrites a text.
TEST_F(RegistrationAgainstDemoServer, ANewAccountRegistersLogsInAndRewrites) {
  // Characters that a form body would otherwise break: "&", "+", "%", "_" and Chinese.
  const QString account = QStringLiteral("写手_amy");
  const QString password = QStringLiteral("p&ss+1%密码");
  const QString email = QStringLiteral("amy_w+news@example.cn");
  fill(account, password, email, QString::fromLatin1(DemoServer::kCaptcha));
  click_register();
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("注册成功，请登录")});
  EXPECT_EQ(tabs->currentIndex(), 0);  // the login page, its tab selected, the new account filled in
  EXPECT_EQ(control<skin::PictureButton>(*login, "图形按钮1")->normal_picture().toImage(),
            login->login_tab_selected_picture().toImage());
  EXPECT_EQ(login->account_edit()->text(), account);
  EXPECT_EQ(login->focusWidget(), login->password_edit());
  const QByteArray state = server.admin(QStringLiteral("/admin/state"), false);
  EXPECT_TRUE(state.contains("\"email\":\"amy_w+news@example.cn\"")) << state.toStdString();

  // The user logs in with the new account on the login page: the password and the
  // captcha are all there is to type.
  ui.boxes.clear();
  login->password_edit()->setText(password);
  login->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("图形按钮3")), Qt::LeftButton);
  ASSERT_EQ(ui.texts(),
            std::vector<QString>{QStringLiteral("【注册会员】") + account + QStringLiteral(",欢迎您回来！")});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  MainWindow* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<MainWindow*>(w)) main = m;
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户名"))->text(), account);
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户组"))->text(), QStringLiteral("注册会员"));

  // ... pastes a text and rewrites it: the result and both counts show.
  ui.boxes.clear();
  auto* input = main->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  auto* output = main->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
  ASSERT_TRUE(input && output);
  input->setPlainText(QStringLiteral("我们非常喜欢这篇文章。"));
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_字数统计"))->text(), QStringLiteral("11"));
  QTest::mouseClick(main->findChild<QWidget*>(QStringLiteral("按钮1")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 30000));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(output->toPlainText(), QStringLiteral("咱们十分喜爱这篇文稿。"));
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_之后"))->text(), QStringLiteral("11"));
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签4"))->text(), QStringLiteral("转换成功"));
}

// A password with characters code page 936 lacks: registered and proved at login
// with the same digest (of its UTF-8 bytes), so the new account logs in. Quick
// clicks on 图形按钮4 send one registration.
TEST_F(RegistrationAgainstDemoServer, APasswordOutsideCodePage936RegistersOnceAndLogsIn) {
  const QString account = QStringLiteral("表情_user");
  const QString password = QStringLiteral("密码😀한•abc");
  fill(account, password, QStringLiteral("emoji@example.cn"), QString::fromLatin1(DemoServer::kCaptcha));
  const int accounts = account_count();
  auto* button = login->findChild<QWidget*>(QStringLiteral("图形按钮4"));
  for (int i = 0; i < 3; ++i) QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(running_registrations(), 1);
  ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 30000));
  // One registration: a second one would have been refused as "account taken".
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("注册成功，请登录")});
  EXPECT_EQ(account_count(), accounts + 1);
  EXPECT_TRUE(button->isEnabled());

  ui.boxes.clear();
  login->account_edit()->setText(account);
  login->password_edit()->setText(password);
  login->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
  QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("图形按钮3")), Qt::LeftButton);
  ASSERT_EQ(ui.texts(),
            std::vector<QString>{QStringLiteral("【注册会员】") + account + QStringLiteral(",欢迎您回来！")});

  // A password that differs only where code page 936 would write "?" is refused.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::delete_windows<MainWindow>();
  ui.boxes.clear();
  LoginWindow* again = open_login_window();
  again->account_edit()->setText(account);
  again->password_edit()->setText(QStringLiteral("密码???abc"));  // what code page 936 made of it
  again->captcha_edit()->setText(QString::fromLatin1(DemoServer::kCaptcha));
  ui.boxes.clear();
  QTest::mouseClick(again->findChild<QWidget*>(QStringLiteral("图形按钮3")), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.texts()[0], QStringLiteral("账号或密码错误"));
}

}  // namespace
}  // namespace rd::app
