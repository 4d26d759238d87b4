// What the login, the login watch and the check-in send and how they read the
// answers, against a recording loopback server standing in for the site.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "app/app_state.h"
#include "app/login.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "platform/md5.h"
#include "support/test_server.h"

namespace rd::app {
namespace {

const std::string kVerify = "/zb_users/plugin/vorin_us/cmd.php";
const std::string kGet = "/zb_users/plugin/vorin_us/json/Get.php";

class LoginRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.ok());
    qputenv("REWRITE_DESK_SITE_ROOT", QByteArray::fromStdString(site.url("")));
    account_state().session_cookies.set({});
    account_state().csrf_token.clear();
    account_state().is_vip = false;
  }
  void TearDown() override {
    test::delete_windows<MainWindow, LoginWindow>();
  }
  static void json(httplib::Response& res, const std::string& body) { res.set_content(body, "text/html"); }

  test::IsolatedSettings settings;  // (sets a dead site root; SetUp points it at `site`)
  test::UiRecorder ui;
  test::TestServer site;
};

TEST_F(LoginRequests, AccountAndCaptchaArePercentEncodedAndThePasswordSentAsItsDigest) {
  site.handle("POST", kVerify, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":1,"msg":"\u8d26\u53f7\u6216\u5bc6\u7801\u9519\u8bef"})");
  });
  LoginWindow w;
  w.account_edit()->setText(QStringLiteral("a&b+c%中1"));
  w.password_edit()->setText(QStringLiteral("密码pw"));
  w.captcha_edit()->setText(QStringLiteral("x y"));
  QTest::keyClick(w.captcha_edit(), Qt::Key_Return);

  const auto verify = site.last();
  EXPECT_EQ(verify.method, "POST");
  EXPECT_EQ(verify.path, kVerify);
  // The digest is over the password's code page 936 bytes.
  const std::string digest = md5_hex(gbk("密码pw"));
  EXPECT_EQ(verify.body, "username=a%26b%2Bc%25%E4%B8%AD1&password=" + digest + "&vercode=x%20y&savedate=0");
  // Refused: the service's message, unescaped; nothing else happens.
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("账号或密码错误")});
  EXPECT_EQ(site.count(), 1u);
  EXPECT_TRUE(account_state().csrf_token.empty());
}

TEST_F(LoginRequests, TextOutsideCodePage936GoesAsUtf8AndThePasswordDigestOfItsUtf8Bytes) {
  site.handle("POST", kVerify, [&](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":1,"msg":"\u8d26\u53f7 \ud55c\ud83d\ude00 \u2022\u00a9\u2122 \u3400"})");
  });
  LoginWindow w;
  w.account_edit()->setText(QStringLiteral("한😀•©™㐀"));
  w.password_edit()->setText(QStringLiteral("p😀w"));
  w.captcha_edit()->setText(QStringLiteral("ab"));
  QTest::keyClick(w.captcha_edit(), Qt::Key_Return);
  // Every character of the account reaches the service; the digest is over the
  // UTF-8 bytes, since code page 936 would make the emoji a "?".
  EXPECT_EQ(site.last().body, "username=%ED%95%9C%F0%9F%98%80%E2%80%A2%C2%A9%E2%84%A2%E3%90%80&password=" +
                                  md5_hex("p😀w") + "&vercode=ab&savedate=0");
  EXPECT_NE(md5_hex("p😀w"), md5_hex(gbk("p😀w")));
  // The service's message keeps every character too.
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("账号 한😀 •©™ 㐀")});
}

TEST_F(LoginRequests, PasswordDigestIsOverCodePage936BytesWhenThePageHoldsThePassword) {
  struct Case {
    QString password;
    std::string digested;  // the bytes the digest is taken over
  };
  const Case cases[] = {
      {QStringLiteral("regdemo123"), "regdemo123"},
      {QStringLiteral("密码pw"), gbk("密码pw")},
      {QStringLiteral("€?全角　"), gbk("€?全角　")},  // a real "?" is representable
      {QString(), ""},
      {QStringLiteral("密码😀"), "密码😀"},          // UTF-8 bytes
      {QStringLiteral("한"), "한"},
      {QStringLiteral("㐀x"), "㐀x"},
  };
  for (const Case& c : cases) EXPECT_EQ(password_digest(c.password), md5_hex(c.digested)) << c.password.toStdString();
}

TEST_F(LoginRequests, AnswersWithoutAReadableMessageShowAFixedText) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"no msg", R"({"code":1})", 200},
      {"empty msg", R"({"code":1,"msg":""})", 200},
      {"blank msg", R"({"code":1,"msg":"  "})", 200},
      {"garbage", "<html>oops</html>", 200},
      {"NUL bytes", std::string("\0\0\0\0", 4), 200},
      {"server error", "", 500},
  };
  LoginWindow w;
  w.captcha_edit()->setText(QStringLiteral("1"));
  for (const Case& c : cases) {
    site.handle("POST", kVerify, [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/html");
    });
    ui.boxes.clear();
    EXPECT_EQ(log_in(w), nullptr) << c.name;
    EXPECT_EQ(ui.texts(), std::vector<QString>{unrecognised_answer_text()}) << c.name;
  }
  EXPECT_EQ(unrecognised_answer_text(), QStringLiteral("服务器返回了无法识别的内容，请稍后重试。"));
}

TEST_F(LoginRequests, TokenLevelAndExpiryAreReadFromTheAnswers) {
  site.handle("POST", kVerify, [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=s1; path=/");
    json(res, R"({"code":0,"msg":"ok"})");
  });
  site.handle("GET", "/Ucenter", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>var a={basecrsfcode:'tok42',x:1}</script>", "text/html");
  });
  std::string level_cookie;
  site.handle("POST", kGet, [&](const httplib::Request& req, httplib::Response& res) {
    level_cookie = req.get_header_value("Cookie");
    // A level name one space away from "VIP会员" is not VIP.
    json(res, R"({"code":0,"levename":"VIP\u4f1a\u5458 ","utime":"2030-05-06"})");
  });
  auto* w = new LoginWindow;  // a successful login destroys it
  w->account_edit()->setText(QStringLiteral("用户7"));
  w->captcha_edit()->setText(QStringLiteral("1"));
  MainWindow* main = log_in(*w);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(account_state().csrf_token, "tok42");
  EXPECT_EQ(account_state().vip_expiry, "2030-05-06");
  EXPECT_FALSE(account_state().is_vip);
  EXPECT_EQ(site.last().body, "csrfToken=tok42");
  EXPECT_NE(level_cookie.find("sid=s1"), std::string::npos);  // the session cookie travels on
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员 】用户7,欢迎您回来！")});
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户组"))->text(), QStringLiteral("注册会员"));
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户名"))->text(), QStringLiteral("用户7"));

  // The watch asks with the token as it is and stays quiet while the code is 0.
  std::string watched_token;
  site.handle("GET", kGet, [&](const httplib::Request& req, httplib::Response& res) {
    watched_token = req.get_param_value("csrfToken");
    EXPECT_EQ(req.get_param_value("type"), "UserNav");
    json(res, R"({"code":0})");
  });
  ui.boxes.clear();
  main->login_watch();
  EXPECT_EQ(watched_token, "tok42");
  EXPECT_TRUE(ui.boxes.empty());

  // The check-in shows the message whatever the code, read without conversion.
  site.handle("POST", kVerify, [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_param_value("act"), "qiandao");
    json(res, R"({"code":5,"msg":"\u4eca\u5929\u5df2\u7b7e\u5230"})");
  });
  main->check_in();
  EXPECT_EQ(site.last().body, "");
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("今天已签到")});
  // A check-in answer without a message never shows an empty box.
  site.handle("POST", kVerify, [](const httplib::Request&, httplib::Response& res) { json(res, "\x01garbage"); });
  ui.boxes.clear();
  main->check_in();
  ASSERT_EQ(ui.texts(), std::vector<QString>{unrecognised_answer_text()});

  // A server error says nothing about the login: the watch looks again next time
  // (a refusal would end this process).
  site.handle("GET", kGet, [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    json(res, R"({"code":10,"msg":"busy"})");
  });
  ui.boxes.clear();
  main->login_watch();
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(main->findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
}


// A captcha the service turned down is spent: a new one is loaded into an emptied,
// focused box. Other refusals leave the captcha as it is.
TEST_F(LoginRequests, AWrongCaptchaBringsANewOneIntoAnEmptiedFocusedBox) {
  const std::string captcha_path = "/zb_users/plugin/vorin_us/function/yanzhengcode.php";
  site.handle("POST", kVerify, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":3,"msg":"\u9a8c\u8bc1\u7801\u9519\u8bef"})");
  });
  const auto captcha_loads = [&] {
    std::size_t n = 0;
    for (const auto& r : site.requests()) n += r.method == "GET" && r.path == captcha_path;
    return n;
  };
  LoginWindow w;
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  w.show();
  w.account_edit()->setText(QStringLiteral("alice"));
  w.password_edit()->setText(QStringLiteral("pw"));
  w.captcha_edit()->setText(QStringLiteral("XXXX"));
  w.account_edit()->setFocus();
  QTest::keyClick(w.captcha_edit(), Qt::Key_Return);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("验证码错误")});
  EXPECT_EQ(captcha_loads(), 1u);
  EXPECT_TRUE(w.captcha_edit()->text().isEmpty());
  EXPECT_EQ(w.focusWidget(), w.captcha_edit());
  EXPECT_EQ(w.password_edit()->text(), QStringLiteral("pw"));
}

}  // namespace
}  // namespace rd::app
