// SPDX-License-Identifier: MIT
// The site's requests against a stand-in site: what each sends (URL, method, form
// body, cookies) and what it makes of each kind of answer.
#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "site/login.h"
#include "site/registration.h"
#include "site/rewriting.h"
#include "site/service_answer.h"
#include "site/service_request.h"

namespace rd::site {
namespace {

const Text kRoot = "http://site.test:8080";
// The message expected whenever no answer comes, including an allocation failure during the
// request.
const WideText kNetworkFailure = u"网络连接失败，请检查网络后重试。";
// The message expected when an answer cannot be read, or a refusal carries no message of its own.
const WideText kUnrecognised = u"服务器返回了无法识别的内容，请稍后重试。";

// One queued answer: an HTTP status, with 0 for no answer at all, and the body.
struct Reply {
  int status;
  std::string body;
};

// What one request carried, as the code under test filled in its WebRequestParams.
struct Sent {
  Text url;
  std::optional<HttpMethod> method;
  std::optional<Text> body;
  // Kept as the address so tests can check that each request uses the caller's own cookie text.
  SharedCookieText* cookies;
  std::optional<int> timeout;
  std::optional<bool> no_redirect;
};

// Answers each request with the next reply (no answer at all once they run out)
// and keeps what was sent.
class StandInSite {
 public:
  // Replies are used first in, first out, one per request.
  void answer(int status, std::string body) { replies_.push_back({status, std::move(body)}); }
  // The returned function captures this, so the StandInSite must outlive every call made through
  // it.
  ServiceRequest request() {
    return [this](const Text& url, const WebRequestParams& p) {
      // The request is recorded before it is answered, so a request with no reply left still shows
      // up in sent.
      sent.push_back({url, p.method, p.body_text, p.shared_cookies, p.timeout_seconds, p.no_redirect});
      // With the queue empty the answer is status 0 and an empty body, which the tests below
      // expect to be taken as no answer.
      Reply reply{0, ""};
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
      // The status is written only when the caller passed a place for it.
      if (p.status) *p.status = reply.status;
      return to_bytes(reply.body);
    };
  }
  std::vector<Sent> sent;

 private:
  std::deque<Reply> replies_;
};

// Tests of the workers' requests put the stand-in behind the request seam.
class SeamTest : public ::testing::Test {
 protected:
  void SetUp() override { set_service_request(site.request()); }
  // An empty function is put back, so later tests do not reach this fixture's destroyed site.
  void TearDown() override { set_service_request({}); }
  StandInSite site;
  SharedCookieText cookies;
};

// --- login ---

TEST(Login, TheBodyCarriesTheAccountAndCaptchaPercentEncoded) {
  // Reserved characters and non-ASCII bytes are percent-encoded with upper-case hex, a space as
  // %20 rather than '+', and savedate is 0 in both cases.
  EXPECT_EQ(login_body("a&b+c%中1", "d41d", "x y"),
            "username=a%26b%2Bc%25%E4%B8%AD1&password=d41d&vercode=x%20y&savedate=0");
  EXPECT_EQ(login_body("plain", "ff", "1234"), "username=plain&password=ff&vercode=1234&savedate=0");
}

TEST(Login, ThePasswordDigestIsOfCodePage936WhenItHoldsThePassword) {
  // For an ASCII password the digest is MD5 of the same bytes.
  EXPECT_EQ(password_digest(u"abc"), "9098b617171e5464c43a69093fed6963");
  // A character in code page 936 is hashed as its two code-page bytes, not as UTF-8.
  EXPECT_EQ(password_digest(u"中"), md5_hex("\xD6\xD0"));
  // Hangul is not in code page 936: the UTF-8 bytes, so two such passwords differ.
  EXPECT_EQ(password_digest(u"한"), md5_hex("\xED\x95\x9C"));
  // If characters outside the code page were all replaced by the same character, these two
  // passwords would share a digest.
  EXPECT_NE(password_digest(u"한"), password_digest(u"글"));
}

TEST(Login, TheLevelIsReadOnlyFromTheServicesAnswer) {
  struct Case {
    std::string body;
    std::optional<WideText> level;
  };
  const Case cases[] = {
      {R"({"code":0,"levename":"VIP会员","utime":"2027-01-01"})", u"VIP会员"},
      {R"({"levename":"普通会员"})", u"普通会员"},
      {R"({"code":"0","levename":"\u4f1a\u5458"})", u"会员"},
      {R"({"code":1,"levename":"VIP会员"})", std::nullopt},
      {R"({"code":1000000000,"levename":"VIP会员"})", std::nullopt},
      {R"({"code":"x","levename":"VIP会员"})", std::nullopt},
      {R"({"code":0,"levename":"  "})", std::nullopt},
      {R"({"code":0,"levename":""})", std::nullopt},
      {R"({"code":0,"levename":3})", std::nullopt},
      {R"({"code":0})", std::nullopt},
      {R"({"code":0,"levename":"VIP会员")", std::nullopt},
      {"<html>levename</html>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(level_name_of(c.body), c.level) << c.body;
}

TEST(Login, ASuccessfulLoginSendsThreeRequestsAndReadsTheLevel) {
  StandInSite site;
  SharedCookieText cookies;
  site.answer(200, R"({"code":0,"msg":"ok"})");
  site.answer(200, "<script>var basecrsfcode:'tok42';</script>");
  site.answer(200, R"({"code":0,"levename":"VIP会员","utime":"2027-05-01"})");
  // The account is given as name, password digest and captcha, in the order login_body writes
  // them.
  const LoginResult result = log_in(kRoot, {"用户&1", "abcd", "q+1"}, cookies, site.request());
  EXPECT_EQ(result.outcome, LoginOutcome::LoggedIn);
  // The token is taken from the basecrsfcode entry of the user centre page.
  EXPECT_EQ(result.csrf_token, "tok42");
  EXPECT_EQ(result.level_name, u"VIP会员");
  EXPECT_TRUE(result.is_vip);
  EXPECT_EQ(result.vip_expiry, "2027-05-01");
  // The requests run in order: verify, then the user centre, then the level.
  ASSERT_EQ(site.sent.size(), 3u);
  EXPECT_EQ(site.sent[0].url, kRoot + "/zb_users/plugin/vorin_us/cmd.php?act=verify");
  EXPECT_EQ(site.sent[0].method, HttpMethod::Post);
  EXPECT_EQ(site.sent[0].body, "username=%E7%94%A8%E6%88%B7%261&password=abcd&vercode=q%2B1&savedate=0");
  EXPECT_EQ(site.sent[1].url, kRoot + "/Ucenter");
  EXPECT_EQ(site.sent[1].method, HttpMethod::Get);
  EXPECT_FALSE(site.sent[1].body.has_value());
  EXPECT_EQ(site.sent[2].url, kRoot + "/zb_users/plugin/vorin_us/json/Get.php?type=UpvipHtml");
  EXPECT_EQ(site.sent[2].method, HttpMethod::Post);
  // The third request posts the token read from the second.
  EXPECT_EQ(site.sent[2].body, "csrfToken=tok42");
  // All three share the caller's cookie text, so cookies set by verify go with the later requests.
  for (const Sent& s : site.sent) EXPECT_EQ(s.cookies, &cookies);
}

TEST(Login, EachFailingStepGivesItsOutcomeAndMessage) {
  const std::string ok = R"({"code":0})";
  const std::string centre = "basecrsfcode:'t1'";
  // captcha_spent is set here only by the refusal with code 2; requests counts what was sent
  // before the login stopped, nothing after a failing step.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    LoginOutcome outcome;
    WideText message;
    bool captcha_spent;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no answer", {}, LoginOutcome::NoAnswer, kNetworkFailure, false, 1},
      {"captcha refused", {{200, R"({"code":2,"msg":"验证码错误"})"}}, LoginOutcome::Refused, u"验证码错误", true, 1},
      {"password refused", {{200, R"({"code":3,"msg":"密码错误"})"}}, LoginOutcome::Refused, u"密码错误", false, 1},
      {"refused without message", {{200, R"({"code":3})"}}, LoginOutcome::Refused, kUnrecognised, false, 1},
      {"verify garbage", {{200, "<html>"}}, LoginOutcome::Refused, kUnrecognised, false, 1},
      {"centre no answer", {{200, ok}}, LoginOutcome::HalfWay, kNetworkFailure, false, 2},
      {"no token",
       {{200, ok}, {200, "<html>no token</html>"}},
       LoginOutcome::MissingToken,
       u"登录没有完成：网站的用户中心没有给出登录凭据，程序无法继续，即将退出。请稍后重新打开程序再登录。",
       false,
       2},
      {"level no answer", {{200, ok}, {200, centre}}, LoginOutcome::HalfWay, kNetworkFailure, false, 3},
      {"level refused",
       {{200, ok}, {200, centre}, {200, R"({"code":7,"msg":"账号已过期"})"}},
       LoginOutcome::HalfWay,
       u"账号已过期",
       false,
       3},
      {"level refused without message",
       {{200, ok}, {200, centre}, {200, R"({"code":7})"}},
       LoginOutcome::HalfWay,
       kUnrecognised,
       false,
       3},
      {"level garbage",
       {{200, ok}, {200, centre}, {502, "<html>Bad Gateway</html>"}},
       LoginOutcome::HalfWay,
       kUnrecognised,
       false,
       3},
      {"level blank",
       {{200, ok}, {200, centre}, {200, R"({"code":0,"levename":" ","msg":"x"})"}},
       LoginOutcome::HalfWay,
       kUnrecognised,
       false,
       3},
      {"level code out of range",
       {{200, ok}, {200, centre}, {200, R"({"code":1e12,"msg":"x"})"}},
       LoginOutcome::HalfWay,
       kUnrecognised,
       false,
       3},
  };
  for (const Case& c : cases) {
    StandInSite site;
    SharedCookieText cookies;
    for (const Reply& r : c.replies) site.answer(r.status, r.body);
    const LoginResult result = log_in(kRoot, {"u", "d", "c"}, cookies, site.request());
    EXPECT_EQ(result.outcome, c.outcome) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(result.captcha_spent, c.captcha_spent) << c.name;
    // No failed login hands back a token, even in the HalfWay cases where the centre gave one.
    EXPECT_TRUE(result.csrf_token.empty()) << c.name;
    EXPECT_EQ(site.sent.size(), c.requests) << c.name;
  }
}

TEST(Login, AnAccountWithoutTheVipLevelIsNoVip) {
  StandInSite site;
  SharedCookieText cookies;
  site.answer(200, R"({"code":0})");
  site.answer(200, "basecrsfcode:'t'");
  site.answer(200, R"({"levename":"普通会员","utime":""})");
  const LoginResult result = log_in(kRoot, {"u", "d", "c"}, cookies, site.request());
  EXPECT_EQ(result.outcome, LoginOutcome::LoggedIn);
  EXPECT_EQ(result.level_name, u"普通会员");
  EXPECT_FALSE(result.is_vip);
}

// --- the login watch and the check-in ---

TEST(LoginWatch, OnlyTheServicesOwnAnswerEndsTheLogin) {
  struct Case {
    int status;
    std::string body;
    WatchVerdict verdict;
  };
  // The login ends only on a 200 or 401 answer that is complete JSON with a whole, nonzero,
  // in-range code, as number or string; no answer, server errors, redirects, pages and malformed
  // codes all keep watching.
  const Case cases[] = {
      {200, R"({"code":0,"msg":"ok"})", WatchVerdict::KeepWatching},
      {200, R"({"code":"0"})", WatchVerdict::KeepWatching},
      {200, R"({"code":1,"msg":"logged out"})", WatchVerdict::LoggedOut},
      {200, R"({"code":"-1"})", WatchVerdict::LoggedOut},
      {401, R"({"code":1})", WatchVerdict::LoggedOut},
      {0, "", WatchVerdict::KeepWatching},
      {500, R"({"code":1})", WatchVerdict::KeepWatching},
      {503, R"({"code":1})", WatchVerdict::KeepWatching},
      {200, "", WatchVerdict::KeepWatching},
      {200, "<html>captive portal</html>", WatchVerdict::KeepWatching},
      {404, "<html>404 Not Found</html>", WatchVerdict::KeepWatching},
      {302, "", WatchVerdict::KeepWatching},
      {302, "<a href=\"/login\">Found</a>", WatchVerdict::KeepWatching},
      {200, R"({"code":1)", WatchVerdict::KeepWatching},
      {200, R"({"code":1000000000})", WatchVerdict::KeepWatching},
      {200, R"({"code":1.5})", WatchVerdict::KeepWatching},
      {200, R"({"msg":"no code"})", WatchVerdict::KeepWatching},
  };
  for (const Case& c : cases) {
    StandInSite site;
    SharedCookieText cookies;
    site.answer(c.status, c.body);
    // The token goes into the query as it is: "tok 9" keeps its space in the URL.
    EXPECT_EQ(watch_login(kRoot, "tok 9", cookies, site.request()), c.verdict) << c.status << " " << c.body;
    ASSERT_EQ(site.sent.size(), 1u);
    EXPECT_EQ(site.sent[0].url, kRoot + "/zb_users/plugin/vorin_us/json/Get.php?type=UserNav&csrfToken=tok 9");
    EXPECT_EQ(site.sent[0].method, HttpMethod::Get);
    EXPECT_FALSE(site.sent[0].body.has_value());
    EXPECT_EQ(site.sent[0].cookies, &cookies);
  }
}

TEST(CheckIn, TheMessageIsTheServicesOrSaysWhatWentWrong) {
  struct Case {
    int status;
    std::string body;
    WideText message;
  };
  const Case cases[] = {
      {200, R"({"code":0,"msg":"签到成功，积分+10"})", u"签到成功，积分+10"},
      {200, R"({"code":1,"msg":"\u4eca\u5929\u5df2\u7ecf\u7b7e\u8fc7\u5230\u4e86"})", u"今天已经签过到了"},
      {500, R"({"msg":"服务器忙"})", u"服务器忙"},
      {0, "", kNetworkFailure},
      {200, "", kUnrecognised},
      {200, R"({"code":0,"msg":"  "})", kUnrecognised},
      {302, "<html>Found</html>", kUnrecognised},
  };
  for (const Case& c : cases) {
    StandInSite site;
    SharedCookieText cookies;
    site.answer(c.status, c.body);
    EXPECT_EQ(check_in(kRoot, cookies, site.request()), c.message) << c.status << " " << c.body;
    ASSERT_EQ(site.sent.size(), 1u);
    EXPECT_EQ(site.sent[0].url, kRoot + "/zb_users/plugin/vorin_us/cmd.php?act=qiandao");
    EXPECT_EQ(site.sent[0].method, HttpMethod::Post);
    EXPECT_FALSE(site.sent[0].body.has_value());
    EXPECT_EQ(site.sent[0].cookies, &cookies);
  }
}

// --- registration ---

using Registration = SeamTest;

TEST_F(Registration, TheFormGoesPercentEncodedThroughTheSeam) {
  // Every field is percent-encoded, '_' as %5F and '@' as %40 while '.' stays, and the password
  // goes twice, as password and passwords.
  EXPECT_EQ(registration_body("写手&a+b", "p&w=1+%密", "a_b@x.cn", "x y"),
            "username=%E5%86%99%E6%89%8B%26a%2Bb&password=p%26w%3D1%2B%25%E5%AF%86&passwords=p%26w%3D1%2B%25%E5%AF%86"
            "&email=a%5Fb%40x.cn&vercode=x%20y");
  site.answer(200, R"({"code":0,"msg":"欢迎"})");
  // There is no request argument: the call goes through the seam that SetUp filled.
  const RegistrationResult result = register_account(kRoot, {"u1", "pw", "e@x.cn", "c9"}, cookies);
  EXPECT_EQ(result.outcome, RegistrationOutcome::Registered);
  EXPECT_EQ(result.message, u"欢迎");
  ASSERT_EQ(site.sent.size(), 1u);
  EXPECT_EQ(site.sent[0].url, kRoot + "/zb_users/plugin/vorin_us/cmd.php?act=reg");
  EXPECT_EQ(site.sent[0].method, HttpMethod::Post);
  EXPECT_EQ(site.sent[0].body, "username=u1&password=pw&passwords=pw&email=e%40x.cn&vercode=c9");
  EXPECT_EQ(site.sent[0].cookies, &cookies);
}

TEST_F(Registration, EachAnswerGivesItsOutcomeAndMessage) {
  struct Case {
    int status;
    std::string body;
    RegistrationOutcome outcome;
    WideText message;
  };
  // A success without a usable message gets a fixed one; a refusal without a message, or a page,
  // gets the unrecognised message.
  const Case cases[] = {
      {200, R"({"code":0})", RegistrationOutcome::Registered, u"注册成功，请登录。"},
      {200, R"({"code":"0","msg":" "})", RegistrationOutcome::Registered, u"注册成功，请登录。"},
      {200, R"({"code":4,"msg":"账号已存在"})", RegistrationOutcome::Refused, u"账号已存在"},
      {200, R"({"code":4})", RegistrationOutcome::Refused, kUnrecognised},
      {200, "<html>error</html>", RegistrationOutcome::Refused, kUnrecognised},
      {0, "", RegistrationOutcome::NoAnswer, kNetworkFailure},
  };
  for (const Case& c : cases) {
    // The fixture's site keeps its queue across the loop; each case queues one reply and its
    // request uses it.
    site.answer(c.status, c.body);
    const RegistrationResult result = register_account(kRoot, {"u", "p", "e", "c"}, cookies);
    EXPECT_EQ(result.outcome, c.outcome) << c.body;
    EXPECT_EQ(result.message, c.message) << c.body;
  }
}

TEST_F(Registration, RunningOutOfMemoryIsNoAnswer) {
  // The request throws bad_alloc; register_account catches it and reports it as no answer instead
  // of letting it escape.
  set_service_request([](const Text&, const WebRequestParams&) -> Bytes { throw std::bad_alloc(); });
  const RegistrationResult result = register_account(kRoot, {"u", "p", "e", "c"}, cookies);
  EXPECT_EQ(result.outcome, RegistrationOutcome::NoAnswer);
  EXPECT_EQ(result.message, kNetworkFailure);
}

// --- rewriting ---

using Rewriting = SeamTest;

TEST_F(Rewriting, TheRequestGoesToTheEndpointOfTheAccountsKind) {
  // Cate=1 and an empty vfcode are fixed; only Center carries the text.
  EXPECT_EQ(rewriting_body("a b/中&+"), "Center=a%20b%2F%E4%B8%AD%26%2B&Cate=1&vfcode=");
  struct Case {
    bool vip;
    const char* path;
  };
  for (const Case c : {Case{false, "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx"},
                       Case{true, "/zb_users/theme/Vorin_Ai/data/vip.php?type=cx"}}) {
    // Cleared so each iteration checks only its own request.
    site.sent.clear();
    site.answer(200, R"({"code":0})");
    request_rewriting(kRoot, "原文", c.vip, cookies);
    ASSERT_EQ(site.sent.size(), 1u);
    EXPECT_EQ(site.sent[0].url, kRoot + c.path);
    EXPECT_EQ(site.sent[0].method, HttpMethod::Post);
    EXPECT_EQ(site.sent[0].body, "Center=%E5%8E%9F%E6%96%87&Cate=1&vfcode=");
    EXPECT_EQ(site.sent[0].cookies, &cookies);
    // A 120-second timeout, and redirects not followed, so a redirect comes back as an answer of
    // its own.
    EXPECT_EQ(site.sent[0].timeout, 120);
    EXPECT_EQ(site.sent[0].no_redirect, true);
  }
}

TEST_F(Rewriting, EachAnswerGivesItsOutcome) {
  // A result of exactly kRewriteResultLimit bytes is accepted; one more byte gives TooLong.
  const std::string limit(static_cast<std::size_t>(kRewriteResultLimit), 'a');
  struct Case {
    const char* name;
    bool vip;
    int status;
    std::string body;
    RewritingOutcome outcome;
    WideText result;
  };
  // The result is read from html for non-VIP accounts and from text for VIP ones; a nonzero code
  // is Refused, status 0 is NoAnswer, and any other answer that is not complete JSON with a whole,
  // in-range code and the expected field is Unreadable.
  const Case cases[] = {
      {"result", false, 200, R"({"code":0,"html":"\u6539\u5199\u540e a\"b"})", RewritingOutcome::Rewritten,
       u"改写后 a\"b"},
      {"vip result", true, 200, R"({"code":"0","text":"新文"})", RewritingOutcome::Rewritten, u"新文"},
      {"empty result", false, 200, R"({"code":0,"html":""})", RewritingOutcome::Rewritten, u""},
      {"result at the limit", false, 200, R"({"code":0,"html":")" + limit + "\"}", RewritingOutcome::Rewritten,
       WideText(limit.begin(), limit.end())},
      {"result over the limit", false, 200, R"({"code":0,"html":")" + limit + "b\"}", RewritingOutcome::TooLong, u""},
      {"other kind's marker", true, 200, R"({"code":0,"html":"x"})", RewritingOutcome::Unreadable, u""},
      {"success without result", false, 200, R"({"code":0,"msg":"ok"})", RewritingOutcome::Unreadable, u""},
      {"refused", false, 200, R"({"code":1,"msg":"积分不足"})", RewritingOutcome::Refused, u""},
      {"refused as text", false, 200, R"({"code":"-3"})", RewritingOutcome::Refused, u""},
      {"no answer", false, 0, "", RewritingOutcome::NoAnswer, u""},
      {"garbage", false, 200, "garbage", RewritingOutcome::Unreadable, u""},
      {"error page", false, 500, "<html>Internal Server Error</html>", RewritingOutcome::Unreadable, u""},
      {"redirect", false, 302, "", RewritingOutcome::Unreadable, u""},
      {"redirect page", false, 301, "<html><a href=\"/login\">Moved</a></html>", RewritingOutcome::Unreadable, u""},
      {"code out of range", false, 200, R"({"code":1000000000,"html":"x"})", RewritingOutcome::Unreadable, u""},
      {"fractional code", false, 200, R"({"code":0.5,"html":"x"})", RewritingOutcome::Unreadable, u""},
      {"cut short", false, 200, R"({"code":0,"html":"x)", RewritingOutcome::Unreadable, u""},
      {"trailing bytes", false, 200, R"({"code":0,"html":"x"})" + std::string("\x01"), RewritingOutcome::Unreadable,
       u""},
  };
  for (const Case& c : cases) {
    // One reply queued per case, used by the request just below.
    site.answer(c.status, c.body);
    const RewritingAnswer answer = request_rewriting(kRoot, "x", c.vip, cookies);
    EXPECT_EQ(answer.outcome, c.outcome) << c.name;
    EXPECT_EQ(answer.result, c.result) << c.name;
  }
}

TEST_F(Rewriting, RunningOutOfMemoryIsNoAnswer) {
  set_service_request([](const Text&, const WebRequestParams&) -> Bytes { throw std::bad_alloc(); });
  EXPECT_EQ(request_rewriting(kRoot, "x", false, cookies).outcome, RewritingOutcome::NoAnswer);
}

}  // namespace
}  // namespace rd::site
