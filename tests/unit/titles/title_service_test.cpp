// SPDX-License-Identifier: MIT
// The title service: keyword encoding, the suggestion body, the time stamp, reading
// answers, and the login and generation exchanges on loopback servers, including
// the one client shared by a login and several generations at once.
#include "titles/title_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "support/gate.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace rd {
namespace {

using test::Gate;
using test::ScopedEnv;
using test::TestServer;

// Turns a UTF-8 literal into code page 936 text, so the keyword cases can be written as readable
// characters and still reach encode_keyword in the code page it reads.
Text g(const char* utf8) { return utf8_to_gbk(utf8); }

// The expectations show the encoding rules: only ASCII letters and digits pass unchanged, the
// ASCII blank becomes "+", and every other ASCII byte (even "-", ".", "_" and "~") becomes an
// upper-case %XX. A code page 936 character is sent as the percent-encoded bytes of its UTF-8
// form, so 手机 becomes %E6%89%8B%E6%9C%BA.
TEST(TitleService, EncodeKeyword) {
  struct Case {
    Text keyword;  // code page 936
    Text encoded;
  };
  const Case cases[] = {
      {g("手机 a-b.c_d~"), "%E6%89%8B%E6%9C%BA+a%2Db%2Ec%5Fd%7E"},
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"*&=+%/", "%2A%26%3D%2B%25%2F"},
      {"  ", "++"},
      // 0x80 is the euro sign in code page 936: encoded as its UTF-8 bytes.
      {"\x80", "%E2%82%AC"},
      // A full-width space (A1 A1) is not the ASCII blank.
      {"\xA1\xA1", "%E3%80%80"},
  };
  // The failure note converts the keyword back to UTF-8 so a failing case prints readably instead
  // of as raw code page 936 bytes.
  for (const auto& c : cases) EXPECT_EQ(encode_keyword(c.keyword), c.encoded) << gbk_to_utf8(c.keyword);
}

// encode_keyword_utf8 starts from UTF-8, so characters code page 936 cannot hold (emoji, Hangul,
// the bullet) keep their own bytes. Passed through g first, each would arrive as "?".
TEST(TitleService, EncodeKeywordUtf8KeepsEveryCharacter) {
  struct Case {
    const char* utf8;
    Text encoded;
  };
  const Case cases[] = {
      {"手机 a-b.c_d~", "%E6%89%8B%E6%9C%BA+a%2Db%2Ec%5Fd%7E"},
      {"😀한•", "%F0%9F%98%80%ED%95%9C%E2%80%A2"},  // "?" each through code page 936
      {"㐀", "%E3%90%80"},
      {"p&ss+1%", "p%26ss%2B1%25"},
      {"", ""},
  };
  // The second loop checks that, for text code page 936 can hold (including the euro sign and the
  // full-width space), converting first and encoding afterwards gives the same bytes as encoding
  // the UTF-8 directly.
  for (const auto& c : cases) EXPECT_EQ(encode_keyword_utf8(c.utf8), c.encoded) << c.utf8;
  // For what code page 936 holds the two encoders agree byte for byte.
  for (const char* utf8 : {"手机 a-b.c_d~", "€ 全角　空格", "读书无用论"})
    EXPECT_EQ(encode_keyword_utf8(utf8), encode_keyword(g(utf8))) << utf8;
}

// %5B%5D is "[]". With an empty kind and default keywords the body still carries six keys[]
// fields, so every slot is sent even when it is empty.
TEST(TitleService, SuggestionBody) {
  EXPECT_EQ(title_suggestion_body("", TitleKeywords{}),
            "proseType=&keys%5B%5D=&keys%5B%5D=&keys%5B%5D=&keys%5B%5D=&keys%5B%5D=&keys%5B%5D=");
  // Only slots 0, 3 and 5 are filled. The expected body keeps the slots in index order with empty
  // fields for 1, 2 and 4, the blank in "a b" becomes "+", and the emoji keeps its UTF-8 bytes.
  TitleKeywords keywords;
  keywords[0] = "手机";
  keywords[3] = "a b";
  keywords[5] = "😀";
  EXPECT_EQ(title_suggestion_body("2", keywords),
            "proseType=2&keys%5B%5D=%E6%89%8B%E6%9C%BA&keys%5B%5D=&keys%5B%5D=&keys%5B%5D=a+b&keys%5B%5D="
            "&keys%5B%5D=%F0%9F%98%80");
}

// The stamp is whole seconds followed by the milliseconds as three digits. The local time is read
// as UTC+8: 2023-11-14 22:13:20 gives 1699971200, which is 14:13:20 UTC. The last case shows the
// digit rule: 1970-01-01 08:00 is second 0, so the stamp is "0" then "005", giving "0005" and not
// "5".
TEST(TitleService, TimeStampForAGivenLocalTime) {
  const LocalDateTime at{2023, 11, 14, 22, 13, 20, 7};
  struct Case {
    LocalDateTime now;
    // Going by the cases, 1 reads the same local time eight hours later (1700000000 − 1699971200 =
    // 28800 s), while 0 and no value give the same result.
    std::optional<int> utc_reference;
    // The offset is in seconds. 60 moves the stamp from …200007 to …260007, and with reference 1,
    // −100 gives 1700000000 − 100 = 1699999900.
    std::optional<long long> offset;
    Text stamp;
  };
  const Case cases[] = {
      {at, std::nullopt, std::nullopt, "1699971200007"},
      {at, 1, std::nullopt, "1700000000007"},  // from midnight: eight hours more
      {at, 0, std::nullopt, "1699971200007"},  // only 1 selects midnight
      {at, std::nullopt, 60, "1699971260007"},
      {at, 1, -100, "1699999900007"},
      {{2023, 11, 14, 22, 13, 20, 0}, std::nullopt, std::nullopt, "1699971200000"},
      {{2023, 11, 14, 22, 13, 20, 999}, std::nullopt, std::nullopt, "1699971200999"},
      {{2024, 2, 29, 8, 0, 0, 45}, std::nullopt, std::nullopt, "1709164800045"},  // leap day
      {{1970, 1, 1, 8, 0, 0, 5}, std::nullopt, std::nullopt, "0005"},
  };
  for (const auto& c : cases) {
    // Absent options are printed as −1 and 0, so a failing case shows which inputs it had.
    EXPECT_EQ(title_time_stamp_at(c.now, c.utc_reference, c.offset), c.stamp)
        << c.now.year << "-" << c.now.month << "-" << c.now.day << " ref " << c.utc_reference.value_or(-1) << " offset "
        << c.offset.value_or(0);
  }
}

// The wall clock in milliseconds since the Unix epoch, used to bound the stamp from both sides.
long long unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Because the local clock is read as UTC+8, the stamp equals Unix time only in a zone eight hours
// east. Under UTC0 it is eight hours less. Under EST5 (five hours west) it is 5 + 8 = 13 hours
// less.
TEST(TitleService, TimeStampReadsTheLocalClock) {
  struct Case {
    const char* tz;
    long long shift_ms;  // the stamp minus the Unix time in milliseconds
  };
  const Case cases[] = {
      {"Asia/Shanghai", 0}, {"CST-8", 0}, {"UTC0", -8 * 3600 * 1000LL}, {"EST5", -13 * 3600 * 1000LL}};
  for (const auto& c : cases) {
    // Each case runs under its own TZ value, which title_time_stamp picks up through the local
    // clock.
    ScopedEnv tz("TZ", std::string(c.tz));
    // The clock is read just before and just after the call, so the stamp must fall inside that
    // window once it is moved by the zone's shift.
    const long long before = unix_ms();
    const Text stamp = title_time_stamp();
    const long long after = unix_ms();
    ASSERT_FALSE(stamp.empty());
    const long long value = std::stoll(stamp);
    EXPECT_GE(value, before + c.shift_ms) << c.tz;
    EXPECT_LE(value, after + c.shift_ms) << c.tz;
    // The offset argument moves whole seconds.
    const long long moved = std::stoll(title_time_stamp(std::nullopt, 3));
    EXPECT_GE(moved, before + c.shift_ms + 3000) << c.tz;
    EXPECT_LE(moved, unix_ms() + c.shift_ms + 3000) << c.tz;
  }
  ::tzset();
}

// TitleAnswer pairs "an answer came" with its UTF-8 body. The cases set out the reading rules.
// RData elements become titles in order, and non-string elements appear as their JSON text. An
// empty RData yields the service's Msg (or msg) as ServiceMessage, or NoTitles when that message
// is blank. A missing RData or non-JSON body is Unreadable. The not-collected wording, anywhere in
// the body, adds NotCollected and keeps the titles. The daily-quota wording adds QuotaUsedUp and
// drops the titles. No answer gives NetworkFailure.
TEST(TitleService, ReadingAnswers) {
  using M = TitleMessage;
  struct Case {
    const char* name;
    TitleAnswer answer;  // UTF-8, as it came
    std::vector<TitleMessage> messages;
    std::vector<WideText> titles;
    // Left empty unless the case expects the service's own text, so most cases also check that
    // none is reported.
    WideText service_message = {};
  };
  const Case cases[] = {
      {"two titles in order", {true, R"({"Code":0,"RData":["A","B"]})"}, {}, {u"A", u"B"}},
      {"Chinese titles",
       {true, R"({"RData":["一文读懂手机","手机的正确打开方式"]})"},
       {},
       {u"一文读懂手机", u"手机的正确打开方式"}},
      {"characters code page 936 lacks",
       {true, R"({"RData":["😀 한 • © ™ 㐀","\ud83d\ude00 \u00a9"]})"},
       {},
       {u"😀 한 • © ™ 㐀", u"😀 ©"}},
      {"quotes inside a title, fully unescaped",
       {true, R"({"RData":["\"读书无用论\"真的对吗？","x\"y"]})"},
       {},
       {u"\"读书无用论\"真的对吗？", u"x\"y"}},
      {"slashes and backslashes", {true, R"({"RData":["a/b","a\/b","c\\d"]})"}, {}, {u"a/b", u"a/b", u"c\\d"}},
      {"non-string elements are listed as their JSON text",
       {true, R"({"RData":[12,true,["q"]]})"},
       {},
       {u"12", u"true", u"[q]"}},
      {"no kind chosen: the service's message",
       {true, R"({"Code":3,"Msg":"请选择标题类型","RData":[]})"},
       {M::ServiceMessage},
       {},
       u"请选择标题类型"},
      {"a message under its lower-case name",
       {true, R"({"code":-1,"msg":"请先登录"})"},
       {M::ServiceMessage},
       {},
       u"请先登录"},
      {"an escaped message",
       {true, R"({"Msg":"\u8bf7\u5148\u767b\u5f55 \ud83d\ude00"})"},
       {M::ServiceMessage},
       {},
       u"请先登录 😀"},
      {"titles and a message: the titles", {true, R"({"Msg":"ok","RData":["A"]})"}, {}, {u"A"}},
      {"empty RData, no message", {true, R"({"Code":0,"Msg":"","RData":[]})"}, {M::NoTitles}, {}},
      {"empty RData, a blank message", {true, R"({"Code":0,"Msg":" \r\n","RData":[]})"}, {M::NoTitles}, {}},
      {"no RData", {true, R"({"Code":0,"Msg":""})"}, {M::Unreadable}, {}},
      {"not JSON", {true, "<html>busy</html>"}, {M::Unreadable}, {}},
      {"an empty answer", {true, ""}, {M::Unreadable}, {}},
      {"NUL bytes", {true, std::string("\0\0{\0", 4)}, {M::Unreadable}, {}},
      {"unknown keywords: message, then the titles it carries",
       {true, R"({"Msg":"这些关键词暂时没有收录","RData":["A"]})"},
       {M::NotCollected},
       {u"A"}},
      {"unknown keywords and nothing listed: told once",
       {true, R"({"Code":2,"Msg":"这些关键词暂时没有收录","RData":[]})"},
       {M::NotCollected},
       {}},
      {"quota: message and nothing listed, even with titles",
       {true, R"({"Msg":"您的每日可使用次数已用完","RData":["A","B"]})"},
       {M::QuotaUsedUp},
       {}},
      {"quota wording anywhere, not JSON", {true, "每日可使用次数"}, {M::QuotaUsedUp}, {}},
      {"both refusals, in order",
       {true, R"({"a":"每日可使用次数","b":"这些关键词暂时没有收录","RData":["A"]})"},
       {M::NotCollected, M::QuotaUsedUp},
       {}},
      {"no answer at all", {false, ""}, {M::NetworkFailure}, {}},
  };
  // All three outputs are compared for every case, so a reading that is right about titles but
  // adds a stray message still fails.
  for (const auto& c : cases) {
    const TitleGeneration got = read_title_answer(c.answer);
    EXPECT_EQ(got.messages, c.messages) << c.name;
    EXPECT_EQ(got.titles, c.titles) << c.name;
    EXPECT_EQ(got.service_message, c.service_message) << c.name;
  }
  // title_message_text returns code page 936 text, converted here to compare with the UTF-8
  // literals. NoTitles and NotConfigured are only required to have some text.
  EXPECT_EQ(gbk_to_utf8(title_message_text(TitleMessage::NotCollected)),
            "这些关键词暂时没有收录,可以尝试减少关键词的数量");
  EXPECT_EQ(gbk_to_utf8(title_message_text(TitleMessage::QuotaUsedUp)), "今日爆文标题生成接口可使用次数已消耗完毕");
  EXPECT_EQ(gbk_to_utf8(title_message_text(TitleMessage::NetworkFailure)), "网络连接失败，请检查网络后重试。");
  EXPECT_EQ(gbk_to_utf8(title_message_text(TitleMessage::Unreadable)), "服务器返回了无法识别的内容，请稍后重试。");
  for (const TitleMessage m : {M::NoTitles, M::NotConfigured}) EXPECT_FALSE(title_message_text(m).empty());
}

// Points the title settings at one loopback server (both hosts) with a test account.
class TitleServer : public ::testing::Test {
 protected:
  // Both the account host and the title host name the same loopback server, so login and
  // generation requests are recorded together in order. The ASSERT stops the test if the server
  // did not start.
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    host = "127.0.0.1:" + std::to_string(server.port());
    account_host_env = std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_HOST", host);
    host_env = std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_HOST", host);
    name_env = std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_NAME", "13912345678");
    password_env = std::make_unique<ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", "pw34567890");
  }

  TestServer server;
  std::string host;
  // Held by pointer so the settings are made in SetUp, once the port is known, and stay in force
  // for the whole test.
  std::unique_ptr<ScopedEnv> account_host_env, host_env, name_env, password_env;
};

// The two targets the service posts to; handlers are registered on these, and recorded requests
// are checked against them.
const char kLoginPath[] = "/Account/Login/LoginIn";
const char kTitlesPath[] = "/Tools/ProseTitle/Prose";

// Three Set-Cookie headers. The login test expects ".ASPXAUTH=T0K3N; lang=zh": the cookie whose
// value is "deleted" is dropped, attributes such as path and HttpOnly are cut, and the order is
// kept.
void login_answer(httplib::Response& res) {
  res.set_header("Set-Cookie", ".ASPXAUTH=T0K3N; path=/; HttpOnly");
  res.set_header("Set-Cookie", "old=deleted; path=/");
  res.set_header("Set-Cookie", "lang=zh");
  res.set_content(R"({"Code":0})", "application/json");
}

TEST_F(TitleServer, LoginSendsTheAccountAndKeepsTheAnswersCookies) {
  server.handle("POST", kLoginPath, [](const httplib::Request&, httplib::Response& res) { login_answer(res); });
  TitleService service;
  // A stale cookie set beforehand shows that the login replaces the cookies rather than adding to
  // them, and that the login itself sends no Cookie header.
  service.set_cookies("stale=1");
  service.login();
  EXPECT_EQ(service.cookies(), ".ASPXAUTH=T0K3N; lang=zh");
  ASSERT_EQ(server.count(), 1u);
  const test::RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kLoginPath);
  EXPECT_EQ(r.body, "userName=13912345678&userPwd=pw34567890&Remember=false");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("User-Agent"), "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)");
  EXPECT_FALSE(r.has("Cookie"));

  // A login whose exchange fails replaces the cookies with nothing.
  ScopedEnv nowhere("REWRITE_DESK_TITLE_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(test::free_port()));
  // The account host now names a port with no listener, so the exchange fails and the earlier
  // cookies are not kept.
  service.login();
  EXPECT_EQ(service.cookies(), "");
}

// The account values are form-encoded like keywords. The third case shows that a password holding
// "&Remember=true" stays inside its own field.
TEST_F(TitleServer, LoginEncodesTheAccountsValues) {
  struct Case {
    const char* name;
    const char* password;
    const char* body;
  };
  const Case cases[] = {
      {"13912345678", "pw34567890", "userName=13912345678&userPwd=pw34567890&Remember=false"},
      {"13912345678", "p&ss+1%", "userName=13912345678&userPwd=p%26ss%2B1%25&Remember=false"},
      {"a b=c", "x&Remember=true", "userName=a+b%3Dc&userPwd=x%26Remember%3Dtrue&Remember=false"},
      {"用户", "密码", "userName=%E7%94%A8%E6%88%B7&userPwd=%E5%AF%86%E7%A0%81&Remember=false"},
  };
  // Cookies are set only when the decoded password equals "p&ss+1%". The other cases get an empty
  // answer with no Set-Cookie.
  server.handle("POST", kLoginPath, [](const httplib::Request& req, httplib::Response& res) {
    // As any form reader: the decoded values must be the configured ones.
    if (req.get_param_value("userPwd") == "p&ss+1%") login_answer(res);
  });
  for (const Case& c : cases) {
    ScopedEnv name("REWRITE_DESK_TITLE_ACCOUNT_NAME", std::string(c.name));
    ScopedEnv password("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", std::string(c.password));
    TitleService service;
    service.login();
    EXPECT_EQ(server.last().body, c.body) << c.password;
    // Cookies are non-empty for exactly the one case whose decoded password matched.
    EXPECT_EQ(service.cookies().empty(), std::string(c.password) != "p&ss+1%") << c.password;
  }
}

TEST_F(TitleServer, WithoutAnAccountNothingIsSentAtLoginAndTheUserIsToldOnce) {
  server.handle("POST", kTitlesPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Code":-1,"Msg":"请先登录","RData":[]})", "application/json; charset=utf-8");
  });
  // Each pass empties one of the two account settings and clears the recorded requests, so the
  // count checks see only that pass.
  for (const char* missing : {"REWRITE_DESK_TITLE_ACCOUNT_NAME", "REWRITE_DESK_TITLE_ACCOUNT_PASSWORD"}) {
    SCOPED_TRACE(missing);
    server.clear();
    ScopedEnv unset(missing, std::string());
    EXPECT_FALSE(title_account_configured());
    TitleService service;
    service.login();
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(service.cookies(), "");
    // The first generation says why titles may not come, then what the service said.
    const TitleGeneration first = service.generate("1", TitleKeywords{});
    EXPECT_EQ(first.messages, (std::vector<TitleMessage>{TitleMessage::NotConfigured, TitleMessage::ServiceMessage}));
    EXPECT_EQ(first.service_message, u"请先登录");
    const TitleGeneration second = service.generate("1", TitleKeywords{});
    EXPECT_EQ(second.messages, std::vector<TitleMessage>{TitleMessage::ServiceMessage});
    // Only the two generations reached the service: no login with empty values.
    ASSERT_EQ(server.count(), 2u);
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, kTitlesPath);
  }
}

TEST_F(TitleServer, AGenerationLogsInAgainWhileTitleCookiesAreEmpty) {
  // Atomic because the login handler reads it on the server's thread while the test thread changes
  // it.
  std::atomic<bool> login_works{false};
  server.handle("POST", kLoginPath, [&](const httplib::Request&, httplib::Response& res) {
    if (login_works) {
      login_answer(res);
    } else {
      // A failing status with no Set-Cookie leaves the cookies empty, so the next generation tries
      // the login again.
      res.status = 500;
    }
  });
  server.handle("POST", kTitlesPath, [](const httplib::Request& req, httplib::Response& res) {
    // Titles are listed only when the request carries the token that login_answer sets, so a title
    // in the answer proves the login's cookies were sent.
    if (req.get_header_value("Cookie").find(".ASPXAUTH=T0K3N") == std::string::npos) {
      res.set_content(R"({"Code":-1,"Msg":"请先登录","RData":[]})", "application/json; charset=utf-8");
    } else {
      res.set_content(R"({"Code":0,"RData":["A"]})", "application/json; charset=utf-8");
    }
  });
  TitleService service;
  service.login();  // the start-up login fails
  EXPECT_EQ(service.cookies(), "");
  // Still failing: the generation tries the login first, then says what the service said.
  TitleGeneration got = service.generate("1", TitleKeywords{});
  EXPECT_EQ(got.messages, std::vector<TitleMessage>{TitleMessage::ServiceMessage});
  login_works = true;
  got = service.generate("1", TitleKeywords{});
  EXPECT_TRUE(got.messages.empty());
  EXPECT_EQ(got.titles, std::vector<WideText>{u"A"});
  // Logged in now: the next generation goes straight to the title host.
  got = service.generate("1", TitleKeywords{});
  EXPECT_EQ(got.titles, std::vector<WideText>{u"A"});
  // Expected order: the start-up login, then login and title for each of the first two
  // generations, then only the title for the third, once cookies exist.
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{kLoginPath, kLoginPath, kTitlesPath, kLoginPath, kTitlesPath, kTitlesPath}));
}

TEST_F(TitleServer, GenerationSendsTheKindKeywordsAndTitleCookiesOnly) {
  // Guarded by the mutex because the handler appends on the server's thread.
  std::vector<std::string> targets;
  std::mutex targets_mutex;
  server.handle("POST", kLoginPath, [](const httplib::Request&, httplib::Response& res) { login_answer(res); });
  server.handle("POST", kTitlesPath, [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(targets_mutex);
      targets.push_back(req.target);
    }
    res.set_content(R"({"Code":0,"Msg":"","RData":["关于手机，你必须知道的10件事","\"读书\"真的有用吗"]})",
                    "application/json; charset=utf-8");
  });
  TitleService service;
  service.login();
  // title_cookies is the only cookie source: the cookies the login answer set in the
  // session do not travel on their own.
  service.set_cookies("a=1; b=2");
  TitleKeywords keywords;
  keywords[0] = "手机";
  keywords[1] = "a-b";
  const TitleGeneration result = service.generate("1", keywords);
  EXPECT_TRUE(result.messages.empty());
  EXPECT_EQ(result.titles, (std::vector<WideText>{u"关于手机，你必须知道的10件事", u"\"读书\"真的有用吗"}));

  const test::RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kTitlesPath);
  // values() lists every Cookie header. Exactly one is expected, and the login's cookies must not
  // appear as a second one.
  EXPECT_EQ(r.values("Cookie"), std::vector<std::string>{"a=1; b=2"});
  EXPECT_EQ(r.body,
            "proseType=1&keys%5B%5D=%E6%89%8B%E6%9C%BA&keys%5B%5D=a%2Db&keys%5B%5D=&keys%5B%5D="
            "&keys%5B%5D=&keys%5B%5D=");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  ASSERT_EQ(targets.size(), 1u);
  // After "?t=" come 13 digits, as many as a stamp such as 1699971200007 has.
  EXPECT_TRUE(std::regex_match(targets[0], std::regex(R"(/Tools/ProseTitle/Prose\?t=[0-9]{13})"))) << targets[0];
}

TEST_F(TitleServer, NoAnswerAndAnErrorStatus) {
  server.handle("POST", kTitlesPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("", "text/plain");
  });
  TitleService service;
  // An answer, even a failing one, is read as it is: nothing to list, and the user
  // hears that the answer made no sense.
  TitleGeneration answered = service.generate("1", TitleKeywords{});
  EXPECT_EQ(answered.messages, std::vector<TitleMessage>{TitleMessage::Unreadable});
  EXPECT_TRUE(answered.titles.empty());
  // The title host now names a port with no listener, so no answer comes and the result is
  // NetworkFailure.
  ScopedEnv nowhere("REWRITE_DESK_TITLE_HOST", "127.0.0.1:" + std::to_string(test::free_port()));
  const TitleGeneration lost = service.generate("1", TitleKeywords{});
  EXPECT_EQ(lost.messages, std::vector<TitleMessage>{TitleMessage::NetworkFailure});
  EXPECT_TRUE(lost.titles.empty());
}

// The login is held at the server while three generations start: none of them may
// reach the server before the login's answer is back, the server never sees two
// exchanges at once, and every generation sends the login's cookies.
TEST_F(TitleServer, LoginAndGenerationsTakeTurnsOnTheOneClient) {
  // Shared pointers are captured by value, so each handler running on the server's thread keeps
  // the counters and gate alive.
  auto release_login = std::make_shared<Gate>();
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  // Counts the handler in and raises `most` to the new count. compare_exchange_weak reloads `seen`
  // when it fails, and the loop ends once the store succeeds or another thread has stored a count
  // at least as high.
  auto enter = [in_flight, most] {
    const int now = ++*in_flight;
    int seen = most->load();
    while (now > seen && !most->compare_exchange_weak(seen, now)) {
    }
  };
  server.handle("POST", kLoginPath, [=](const httplib::Request&, httplib::Response& res) {
    enter();
    release_login->wait();
    login_answer(res);
    --*in_flight;
  });
  server.handle("POST", kTitlesPath, [=](const httplib::Request&, httplib::Response& res) {
    enter();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    res.set_content(R"({"RData":["A"]})", "application/json");
    --*in_flight;
  });

  TitleService service;
  std::thread login([&] { service.login(); });
  // Waits at most 200 × 5 ms = 1 s for the login to reach the server.
  for (int i = 0; i < 200 && server.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.count(), 1u);  // the login is at the server

  std::vector<TitleGeneration> results(3);
  std::vector<std::thread> generations;
  for (auto& result : results)
    generations.emplace_back([&service, &result] { result = service.generate("2", TitleKeywords{}); });
  // Gives the three generations 200 ms in which they must not reach the server while the login is
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.count(), 1u) << "a generation reached the server during the login";
  release_login->open();
  login.join();
  for (auto& t : generations) t.join();

  // A maximum of 1 means no two exchanges overlapped. The 30 ms sleep in the title handler leaves
  // time for an overlap to show.
  EXPECT_EQ(most->load(), 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, kLoginPath);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, kTitlesPath);
    EXPECT_EQ(requests[i].header("Cookie"), ".ASPXAUTH=T0K3N; lang=zh");
  }
  for (const auto& result : results) EXPECT_EQ(result.titles, std::vector<WideText>{u"A"});
}

// release() reports whether it could let go of the client: false while an exchange runs, true once
// none does.
TEST_F(TitleServer, ReleaseWaitsForNoExchange) {
  auto hold = std::make_shared<Gate>();
  server.handle("POST", kTitlesPath, [hold](const httplib::Request&, httplib::Response& res) {
    hold->wait();
    res.set_content(R"({"RData":["A"]})", "application/json");
  });
  TitleService service;
  service.set_cookies("a=1");
  TitleGeneration during;
  std::thread generation([&] { during = service.generate("1", TitleKeywords{}); });
  for (int i = 0; i < 200 && server.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.count(), 1u);
  // An exchange is running: the clean-up leaves the client to the process.
  EXPECT_FALSE(service.release());
  EXPECT_EQ(service.cookies(), "a=1");
  hold->open();
  generation.join();
  EXPECT_EQ(during.titles, std::vector<WideText>{u"A"});

  // With no exchange running, release succeeds and clears the cookies.
  EXPECT_TRUE(service.release());
  EXPECT_EQ(service.cookies(), "");
  // Without its client a generation gets no answer; the login leaves no cookies.
  const TitleGeneration after = service.generate("1", TitleKeywords{});
  EXPECT_EQ(after.messages, std::vector<TitleMessage>{TitleMessage::NetworkFailure});
  service.login();
  EXPECT_EQ(service.cookies(), "");
  // Neither the generation nor the login after release reached the server; the one recorded
  // request is the generation held before.
  EXPECT_EQ(server.count(), 1u);
}

}  // namespace
}  // namespace rd
