// SPDX-License-Identifier: MIT
// What the login, the login watch and the check-in send and how they read the
// answers, against a recording loopback server standing in for the site.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <memory>
#include <mutex>

#include "app/session/session.h"
#include "app/login/login.h"
#include "app/shell/window_flow.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/ui/qt_text.h"
#include "app/service/service_answer.h"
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
    session.account().session_cookies.set({});
    session.account().csrf_token.clear();
    session.account().is_vip = false;
  }
  void TearDown() override { test::delete_windows<MainWindow, LoginWindow>(); }
  static void json(httplib::Response& res, const std::string& body) { res.set_content(body, "text/html"); }

  test::IsolatedSettings settings;  // (sets a dead site root; SetUp points it at `site`)

  app::Session& session = settings.session;
  test::UiRecorder ui;
  test::TestServer site;
};

TEST_F(LoginRequests, AccountAndCaptchaArePercentEncodedAndThePasswordSentAsItsDigest) {
  site.handle("POST", kVerify, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":1,"msg":"\u8d26\u53f7\u6216\u5bc6\u7801\u9519\u8bef"})");
  });
  LoginWindow w(session);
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
  EXPECT_TRUE(session.account().csrf_token.empty());
}

TEST_F(LoginRequests, TextOutsideCodePage936GoesAsUtf8AndThePasswordDigestOfItsUtf8Bytes) {
  site.handle("POST", kVerify, [&](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":1,"msg":"\u8d26\u53f7 \ud55c\ud83d\ude00 \u2022\u00a9\u2122 \u3400"})");
  });
  LoginWindow w(session);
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
      {QStringLiteral("密码😀"), "密码😀"},  // UTF-8 bytes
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
  LoginWindow w(session);
  w.captcha_edit()->setText(QStringLiteral("1"));
  for (const Case& c : cases) {
    site.handle("POST", kVerify, [body = c.body, status = c.status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/html");
    });
    ui.boxes.clear();
    EXPECT_EQ(log_in_and_open(w), nullptr) << c.name;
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
  site.handle("POST", kGet, [](const httplib::Request&, httplib::Response& res) {
    // A level name one space away from "VIP会员" is not VIP.
    json(res, R"({"code":0,"levename":"VIP\u4f1a\u5458 ","utime":"2030-05-06"})");
  });
  auto* w = new LoginWindow(session);  // a successful login destroys it
  w->account_edit()->setText(QStringLiteral("用户7"));
  w->captcha_edit()->setText(QStringLiteral("1"));
  MainWindow* main = log_in_and_open(*w);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(session.account().csrf_token, "tok42");
  EXPECT_EQ(session.account().vip_expiry, "2030-05-06");
  EXPECT_FALSE(session.account().is_vip);
  EXPECT_EQ(site.last().body, "csrfToken=tok42");
  // The session cookie travels on (read from the server's record, kept under its lock).
  EXPECT_NE(site.last().header("Cookie").find("sid=s1"), std::string::npos);
  ASSERT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员 】用户7,欢迎您回来！")});
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户组"))->text(), QStringLiteral("注册会员"));
  EXPECT_EQ(main->findChild<QLabel*>(QStringLiteral("透明标签_用户名"))->text(), QStringLiteral("用户7"));

  // The watch asks with the token as it is and stays quiet while the code is 0.
  // (The server's thread hands what it saw over under a lock of the test's own.)
  auto watched = std::make_shared<std::pair<std::mutex, std::string>>();
  site.handle("GET", kGet, [watched](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(watched->first);
    watched->second = req.get_param_value("type") + " " + req.get_param_value("csrfToken");
    json(res, R"({"code":0})");
  });
  ui.boxes.clear();
  main->login_watch();
  {
    std::lock_guard<std::mutex> lock(watched->first);
    EXPECT_EQ(watched->second, "UserNav tok42");
  }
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
  LoginWindow w(session);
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

// A level answer that cannot be read neither greets "【】" nor takes the account
// for a free one: the login is not finished, the user is told, and a new captcha
// lets the next try succeed.
TEST_F(LoginRequests, AnUnreadableLevelAnswerEndsTheLoginWithoutAGreeting) {
  site.handle("POST", kVerify,
              [](const httplib::Request&, httplib::Response& res) { json(res, R"({"code":0,"msg":"ok"})"); });
  site.handle("GET", "/Ucenter", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>var a={basecrsfcode:'tok42'}</script>", "text/html");
  });
  struct Case {
    const char* name;
    std::string body;
    int status;
    QString message;
  };
  const Case cases[] = {
      {"garbage", "\x01\x02<html>", 200, unrecognised_answer_text()},
      {"a 404 page", "<html><h1>404 Not Found</h1></html>", 404, unrecognised_answer_text()},
      {"no level", R"({"code":0,"utime":"2030-01-01"})", 200, unrecognised_answer_text()},
      {"an empty level", R"({"code":0,"levename":"","utime":""})", 200, unrecognised_answer_text()},
      {"a level that is no text", R"({"code":0,"levename":7})", 200, unrecognised_answer_text()},
      {"JSON-like, not JSON", R"({code:0,levename:VIP})", 200, unrecognised_answer_text()},
      {"a code out of range", R"({"code":1e400,"levename":"VIP\u4f1a\u5458"})", 200, unrecognised_answer_text()},
      {"the service refuses", R"({"code":13,"msg":"\u975e\u6cd5\u8bf7\u6c42"})", 200, QStringLiteral("非法请求")},
  };
  LoginWindow w(session);
  w.account_edit()->setText(QStringLiteral("vip7"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.handle("POST", kGet, [body = c.body, status = c.status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/html");
    });
    ui.boxes.clear();
    session.account().is_vip = true;  // left from before: nothing may change it silently
    w.captcha_edit()->setText(QStringLiteral("1"));
    EXPECT_EQ(log_in_and_open(w), nullptr);
    EXPECT_EQ(ui.texts(), std::vector<QString>{c.message});
    EXPECT_TRUE(session.account().is_vip);
    EXPECT_TRUE(session.account().csrf_token.empty());
    EXPECT_TRUE(w.captcha_edit()->text().isEmpty());  // the captcha is spent: a new one is loaded
  }
  // A readable level logs in.
  site.handle("POST", kGet, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":0,"levename":"VIP\u4f1a\u5458","utime":"2030-05-06"})");
  });
  ui.boxes.clear();
  auto* again = new LoginWindow(session);
  again->account_edit()->setText(QStringLiteral("vip7"));
  again->captcha_edit()->setText(QStringLiteral("1"));
  ASSERT_NE(log_in_and_open(*again), nullptr);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("【VIP会员】vip7,欢迎您回来！")});
  EXPECT_TRUE(session.account().is_vip);
}

// The service takes the login, but its user centre gives no token: the program
// ends, and says why first (never a silent end).
TEST_F(LoginRequests, AUserCentreWithoutATokenSaysWhyBeforeTheProgramEnds) {
  int ends = 0;
  std::vector<QString> shown_before_end;
  session.update_environment().terminate_self = [&] {
    ++ends;
    shown_before_end = ui.texts();
  };
  site.handle("POST", kVerify,
              [](const httplib::Request&, httplib::Response& res) { json(res, R"({"code":0,"msg":"ok"})"); });
  site.handle("GET", "/Ucenter", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>您还没有登录，请先登录。</p>", "text/html");
  });
  LoginWindow w(session);
  w.captcha_edit()->setText(QStringLiteral("1"));
  EXPECT_EQ(log_in_and_open(w), nullptr);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(shown_before_end, std::vector<QString>{missing_token_text()});
  EXPECT_EQ(site.count(), 2u) << "a request after the user centre";
}

// The login watch ends the program only when the service itself says the login is
// gone; a 404 page, a redirect or garbage is no answer, and the watch looks again.
TEST_F(LoginRequests, TheWatchEndsTheProgramOnlyOnTheServicesOwnAnswer) {
  int ends = 0;
  session.update_environment().terminate_self = [&] { ++ends; };
  site.handle("POST", kVerify,
              [](const httplib::Request&, httplib::Response& res) { json(res, R"({"code":0,"msg":"ok"})"); });
  site.handle("GET", "/Ucenter", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<script>var a={basecrsfcode:'tok42'}</script>", "text/html");
  });
  site.handle("POST", kGet, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":0,"levename":"\u6ce8\u518c\u4f1a\u5458","utime":""})");
  });
  auto* w = new LoginWindow(session);
  w->captcha_edit()->setText(QStringLiteral("1"));
  MainWindow* main = log_in_and_open(*w);
  ASSERT_NE(main, nullptr);
  auto* watch = main->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(watch, nullptr);

  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case no_answers[] = {
      {"a 404 page", "<html><h1>404 Not Found</h1></html>", 404},
      {"garbage", "\x01garbage", 200},
      {"an empty body", "", 200},
      {"a redirect's page", "<html>Moved</html>", 302},
      {"JSON without a code", R"({"msg":"x"})", 200},
      {"a code out of range", R"({"code":1e400})", 200},
      {"a code that is no number", R"({"code":"expired"})", 200},
      {"JSON-like, not JSON", R"({code:1})", 200},
  };
  for (const Case& c : no_answers) {
    SCOPED_TRACE(c.name);
    site.handle("GET", kGet, [body = c.body, status = c.status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/html");
    });
    ui.boxes.clear();
    main->login_watch();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(watch->isActive());
  }

  // The service's own word that the login is gone: the message, then the end.
  site.handle("GET", kGet, [](const httplib::Request&, httplib::Response& res) {
    json(res, R"({"code":2,"msg":"\u767b\u5f55\u5df2\u8fc7\u671f"})");
  });
  ui.boxes.clear();
  main->login_watch();
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("你的登录已到期，或已在其它地方登录")});
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(watch->isActive());
}

}  // namespace
}  // namespace rd::app
