// SPDX-License-Identifier: MIT
// The login window's edit-box hints and the registration: hints attached at the
// window's creation and at each opening of the registration page, the presence
// checks, the request body, and how each answer shows. The service is replaced by
// a recording stand-in behind the request seam; boxes go through their seam.
#include "app/login/registration.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/rewriting.h"
#include "app/ui/ui_services.h"
#include "app/service/service_answer.h"
#include "app_test_support.h"
#include "fake_service.h"
#include "screenshot.h"
#include "skin/edit_hint.h"
#include "skin/picture_button.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace rd::app {
namespace {

// A closed loopback port: the captcha loads of the window fail at once.
const char kRegisterUrl[] = "https://127.0.0.1:9/zb_users/plugin/vorin_us/cmd.php?act=reg";

using Sent = SentRequest;

QImage grab_box(QWidget* box) { return box->grab().toImage().convertToFormat(QImage::Format_RGB32); }

int grey_pixels(QWidget* box) {
  QTest::qWait(1);
  const QImage image = grab_box(box);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == 0x808080) ++n;
  return n;
}

QString hint_of(QWidget* box) { return box->property("Kavrel_Edit_WindowText").toString(); }

class LoginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_service_request([this](const Text& url, const WebRequestParams& p) { return service(url, p); });
    set_message_box_handler([this](const BoxRequest& r) {
      boxes.push_back(r.text);
      if (tabs) page_while_box.push_back(tabs->currentIndex());
      if (on_box) on_box();
      return BoxAnswer::Ok;
    });
    window = new LoginWindow(session);
    window->run_creation_sequence();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (int i = 1; i <= 7; ++i) {
      edits[i] = window->findChild<QLineEdit*>(QStringLiteral("编辑框%1").arg(i));
      ASSERT_NE(edits[i], nullptr) << i;
    }
    tabs = window->findChild<QTabWidget*>(QStringLiteral("高级选择夹1"));
    register_tab = window->findChild<skin::PictureButton*>(QStringLiteral("图形按钮2"));
    login_tab = window->findChild<skin::PictureButton*>(QStringLiteral("图形按钮1"));
    register_button = window->findChild<skin::PictureButton*>(QStringLiteral("图形按钮4"));
    ASSERT_TRUE(tabs && register_tab && login_tab && register_button);
    boxes.clear();  // whatever the creation reported (no credential store here) is not ours
  }
  void TearDown() override {
    service.release();
    EXPECT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 10000));
    delete window;
    set_service_request({});
    set_message_box_handler({});
  }

  void open_register_page() {
    QTest::mouseClick(register_tab, Qt::LeftButton);
    ASSERT_EQ(tabs->currentIndex(), 1);
  }
  void fill(const QString& account, const QString& password, const QString& email, const QString& captcha) {
    edits[4]->setText(account);
    edits[5]->setText(password);
    edits[6]->setText(email);
    edits[7]->setText(captcha);
  }
  void register_and_wait() {
    QTest::mouseClick(register_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 10000));
  }

  // Own settings folder and store, a dead site root, no update: the window shows.
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  FakeService service;
  std::vector<QString> boxes;
  std::vector<int> page_while_box;
  QString account_while_box;
  std::function<void()> on_box;
  LoginWindow* window = nullptr;
  QLineEdit* edits[8] = {};
  QTabWidget* tabs = nullptr;
  skin::PictureButton* login_tab = nullptr;
  skin::PictureButton* register_tab = nullptr;
  skin::PictureButton* register_button = nullptr;
};

TEST_F(LoginWindowTest, LoginPageHintsAreAttachedAtCreationAndShowOnlyOnEmptyBoxes) {
  const QString hints[] = {QString(), QStringLiteral("请输入账号"), QStringLiteral("请输入密码"),
                           QStringLiteral("请输入验证码")};
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    QLineEdit* box = edits[i];
    EXPECT_EQ(hint_of(box), hints[i]);
    EXPECT_EQ(box->property("Kavrel_Edit_TextColor").toUInt(), 0x808080u);
    EXPECT_TRUE(box->text().isEmpty());             // the hint is never the box's text
    EXPECT_TRUE(box->placeholderText().isEmpty());  // nor painted a second time by the toolkit
    EXPECT_GT(grey_pixels(box), 20);
    EXPECT_EQ(box->property("Kavrel_Edit_yesorno").toInt(), 1);

    box->setFocus();
    EXPECT_GT(grey_pixels(box), 20);  // focus alone keeps the hint
    QTest::keyClicks(box, QStringLiteral("x1"));
    EXPECT_EQ(grey_pixels(box), 0);
    EXPECT_EQ(box->property("Kavrel_Edit_yesorno").toInt(), 0);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_GT(grey_pixels(box), 20);
  }
  // The registration page's boxes get theirs only when the page is opened.
  for (int i = 4; i <= 7; ++i) EXPECT_TRUE(hint_of(edits[i]).isEmpty()) << i;
}

TEST_F(LoginWindowTest, RegistrationPageHintsAreAttachedAgainAtEachOpening) {
  open_register_page();
  const QString hints[] = {QStringLiteral("请输入账号"), QStringLiteral("请输入密码"), QStringLiteral("请输入邮箱"),
                           QStringLiteral("请输入验证码")};
  for (int i = 4; i <= 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hint_of(edits[i]), hints[i - 4]);
    EXPECT_TRUE(edits[i]->text().isEmpty());
    EXPECT_GT(grey_pixels(edits[i]), 20);
  }
  edits[6]->setText(QStringLiteral("a@b.cn"));
  EXPECT_EQ(grey_pixels(edits[6]), 0);

  // Another hint put on a box is replaced by the page's own at the next opening;
  // the box stays hooked once.
  ASSERT_TRUE(set_edit_hint(window, edits[4], QStringLiteral("别的提示")));
  EXPECT_EQ(hint_of(edits[4]), QStringLiteral("别的提示"));
  QTest::mouseClick(login_tab, Qt::LeftButton);
  open_register_page();
  EXPECT_EQ(hint_of(edits[4]), QStringLiteral("请输入账号"));
  EXPECT_EQ(
      edits[4]->findChildren<QObject*>(QStringLiteral("Kavrel_Edit_WindowProc"), Qt::FindDirectChildrenOnly).size(), 1);
  EXPECT_EQ(edits[6]->text(), QStringLiteral("a@b.cn"));  // reopening keeps what was typed
  EXPECT_EQ(grey_pixels(edits[6]), 0);

  EXPECT_TRUE(test::save_screenshot(window, QStringLiteral("registration_page")));
}

TEST_F(LoginWindowTest, PresenceChecksInTheirOrderAndNoRequest) {
  open_register_page();
  struct Case {
    QString account, password, email, captcha;
    QString message;
  };
  const QString a = QStringLiteral("newuser"), p = QStringLiteral("secret1"), e = QStringLiteral("n@x.cn"),
                c = QStringLiteral("AB12");
  const Case cases[] = {
      {QString(), QString(), QString(), QString(), QStringLiteral("请输入您要注册的账号。")},
      {QString(), p, e, c, QStringLiteral("请输入您要注册的账号。")},
      {a, QString(), QString(), c, QStringLiteral("请输入您注册账号的密码。")},
      {a, p, QString(), QString(), QStringLiteral("请输入您要设定的邮箱地址。")},
      {a, p, e, QString(), QStringLiteral("请输入验证码信息。")},
  };
  for (const Case& k : cases) {
    boxes.clear();
    fill(k.account, k.password, k.email, k.captcha);
    QTest::mouseClick(register_button, Qt::LeftButton);
    EXPECT_EQ(boxes, std::vector<QString>{k.message});
    EXPECT_EQ(running_registrations(), 0);
  }
  EXPECT_TRUE(service.sent().empty());

  // A box holding only spaces counts as filled.
  boxes.clear();
  service.answer(R"({"code":1,"msg":"no"})");
  fill(QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral("\u3000"));
  register_and_wait();
  EXPECT_EQ(service.sent().size(), 1u);
}

TEST_F(LoginWindowTest, EveryValueIsPercentEncodedInTheBody) {
  // The e-mail cases: letters, digits, "." and "-" stay; "@", "_" and "+" are encoded.
  struct EmailCase {
    const char* email;
    const char* sent;
  };
  const EmailCase emails[] = {
      {"Abc.def-9@mail.example.cn", "Abc.def-9%40mail.example.cn"},
      {"first_last+tag@x.com", "first%5Flast%2Btag%40x.com"},
      {"a~b%c@x.cn", "a%7Eb%25c%40x.cn"},
  };
  for (const EmailCase& k : emails) {
    EXPECT_EQ(registration_body("u", "p", k.email, "c"),
              Text("username=u&password=p&passwords=p&email=") + k.sent + "&vercode=c");
  }

  // Through the window: "&", "+", "%" and Chinese in every box arrive intact.
  open_register_page();
  service.answer(R"({"code":5,"msg":"x"})");
  fill(QStringLiteral("写手&a+b"), QStringLiteral("p&w=1+%密"), QStringLiteral("a_b@x.cn"), QStringLiteral("x y"));
  register_and_wait();
  const std::vector<Sent> sent = service.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, kRegisterUrl);
  EXPECT_TRUE(sent[0].cookies == &session.account().registration_cookies);
  EXPECT_EQ(sent[0].body,
            "username=%E5%86%99%E6%89%8B%26a%2Bb&password=p%26w%3D1%2B%25%E5%AF%86"
            "&passwords=p%26w%3D1%2B%25%E5%AF%86&email=a%5Fb%40x.cn&vercode=x%20y");

  // Characters code page 936 lacks go as their UTF-8 bytes, not as "?".
  fill(QStringLiteral("写手😀"), QStringLiteral("p•w한"), QStringLiteral("a©@x.cn"), QStringLiteral("™"));
  register_and_wait();
  EXPECT_EQ(service.sent().back().body,
            "username=%E5%86%99%E6%89%8B%F0%9F%98%80&password=p%E2%80%A2w%ED%95%9C"
            "&passwords=p%E2%80%A2w%ED%95%9C&email=a%C2%A9%40x.cn&vercode=%E2%84%A2");
}

TEST_F(LoginWindowTest, SuccessHandsTheNewAccountToTheLoginPageAroundTheServiceMessage) {
  // The login page holds another account and its password, as remembered settings leave it.
  edits[1]->setText(QStringLiteral("olduser"));
  edits[2]->setText(QStringLiteral("old secret"));
  open_register_page();
  // While the box is open the user goes back to the registration page: closing the
  // box shows the login page once more.
  on_box = [this] {
    account_while_box = edits[1]->text();
    tabs->setCurrentIndex(1);
  };
  service.answer(R"({"code":0,"msg":"\u6ce8\u518c\u6210\u529f\uff0c\u8bf7\u767b\u5f55"})");
  fill(QStringLiteral("newuser"), QStringLiteral("secret1"), QStringLiteral("n@x.cn"), QStringLiteral("AB12"));
  register_and_wait();

  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("注册成功，请登录")});
  EXPECT_EQ(page_while_box, std::vector<int>{0});
  EXPECT_EQ(account_while_box, QStringLiteral("newuser"));  // filled in before the message
  EXPECT_TRUE(register_button->isEnabled());
  EXPECT_EQ(tabs->currentIndex(), 0);
  // The login tab is shown selected, the new account is filled in, the other
  // account's password is gone and the password box has the focus.
  EXPECT_EQ(login_tab->normal_picture().toImage(), window->login_tab_selected_picture().toImage());
  EXPECT_EQ(register_tab->normal_picture().toImage(), register_tab->disabled_picture().toImage());
  EXPECT_EQ(edits[1]->text(), QStringLiteral("newuser"));
  EXPECT_TRUE(edits[2]->text().isEmpty());
  EXPECT_EQ(window->focusWidget(), edits[2]);
  EXPECT_EQ(edits[4]->text(), QStringLiteral("newuser"));
  EXPECT_TRUE(test::save_screenshot(window, QStringLiteral("login_window_after_registration")));

  // A success that carries no message still says so. The same account with its
  // password typed in stays as it is; the focus goes on to the captcha.
  edits[2]->setText(QStringLiteral("secret1"));
  open_register_page();
  boxes.clear();
  on_box = nullptr;
  service.answer(R"({"code":0})");
  register_and_wait();
  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("注册成功，请登录。")});
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(edits[2]->text(), QStringLiteral("secret1"));
  EXPECT_EQ(window->focusWidget(), edits[3]);
}

TEST_F(LoginWindowTest, RefusalsAndFailuresLeaveTheRegistrationPageAsItIs) {
  struct Case {
    const char* name;
    Text answer;
    int status;
    QString message;
  };
  const Case cases[] = {
      {"refused", R"({"code":5,"msg":"\u8be5\u8d26\u53f7\u5df2\u88ab\u6ce8\u518c"})", 200,
       QStringLiteral("该账号已被注册")},
      {"a message code page 936 lacks", R"({"code":5,"msg":"\u8d26\u53f7\ud83d\ude00\u2022\ud55c"})", 200,
       QStringLiteral("账号😀•한")},
      {"answer without message", "<html>500</html>", 500, unrecognised_answer_text()},
      {"no msg", R"({"code":1})", 200, unrecognised_answer_text()},
      {"NUL bytes", std::string("\0\0\0", 3), 200, unrecognised_answer_text()},
      {"no answer", "", 0, QStringLiteral("网络连接失败，请检查网络后重试。")},
  };
  open_register_page();
  fill(QStringLiteral("taken"), QStringLiteral("secret1"), QStringLiteral("n@x.cn"), QStringLiteral("AB12"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    boxes.clear();
    page_while_box.clear();
    service.answer(k.answer, k.status);
    register_and_wait();
    EXPECT_EQ(boxes, std::vector<QString>{k.message});
    EXPECT_EQ(page_while_box, std::vector<int>{1});
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(edits[4]->text(), QStringLiteral("taken"));
    EXPECT_EQ(edits[7]->text(), QStringLiteral("AB12"));
  }
}

TEST_F(LoginWindowTest, ARegistrationThatRunsOutOfMemoryReportsNoAnswerAndFreesTheButton) {
  // Out of memory inside the worker would end the process if it left the thread.
  set_service_request([](const Text&, const WebRequestParams&) -> Bytes { throw std::bad_alloc(); });
  open_register_page();
  fill(QStringLiteral("new"), QStringLiteral("secret1"), QStringLiteral("n@x.cn"), QStringLiteral("AB12"));
  register_and_wait();
  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("网络连接失败，请检查网络后重试。")});
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_TRUE(register_button->isEnabled());
}

TEST_F(LoginWindowTest, WhileARegistrationRunsFurtherClicksSendNothing) {
  open_register_page();
  service.answer(R"({"code":5,"msg":"x"})");
  service.hold();
  fill(QStringLiteral("twice"), QStringLiteral("secret1"), QStringLiteral("n@x.cn"), QStringLiteral("AB12"));
  QTest::mouseClick(register_button, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return service.sent().size() == 1; }, 5000));
  EXPECT_FALSE(register_button->isEnabled());
  // A click on the disabled button, and the handler called all the same.
  QTest::mouseClick(register_button, Qt::LeftButton);
  start_registration(window->registration_page());
  QTest::qWait(200);
  EXPECT_EQ(service.sent().size(), 1u);
  EXPECT_EQ(running_registrations(), 1);
  EXPECT_TRUE(boxes.empty());
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 10000));
  EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("x")});
  EXPECT_TRUE(register_button->isEnabled());
  // Enabled again once the outcome was shown: the next click registers again.
  register_and_wait();
  EXPECT_EQ(service.sent().size(), 2u);
}

}  // namespace
}  // namespace rd::app
