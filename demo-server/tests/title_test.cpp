// SPDX-License-Identifier: MIT
// The title service over real HTTP: the login on the account host, the suggestion
// call on the title host, its refusals and the daily quota.
#include "test_support.h"

namespace demo::test {
namespace {

constexpr char kLoginPath[] = "/Account/Login/LoginIn";
constexpr char kProsePath[] = "/Tools/ProseTitle/Prose?t=1699971200007";

// The client's body: kind, then all six keyword fields, each encoded (blank as "+").
std::string prose_body(const std::string& kind, std::vector<std::string> keys) {
  // Pads to exactly six fields with empty strings, or drops extras.
  keys.resize(6);
  std::string body = "proseType=" + kind;
  for (const std::string& k : keys) {
    std::string enc = form_encode(k);
    // Form style: encoded spaces become "+", so "  读书 " starts with "++" and ends with "+";
    // "keys%5B%5D" is "keys[]" encoded.
    for (size_t at; (at = enc.find("%20")) != std::string::npos;) enc.replace(at, 3, "+");
    body += "&keys%5B%5D=" + enc;
  }
  return body;
}

// RData's strings, JSON escapes undone.
std::vector<std::string> titles_of(const std::string& body) {
  std::vector<std::string> out;
  // Only an array of plain strings right after the key is read; 9 is the length of "RData":[ with
  // its quotes, and the loop stops at the first character that is not a quote, such as ']'.
  size_t at = body.find("\"RData\":[");
  if (at == std::string::npos) return out;
  at += 9;
  while (at < body.size() && body[at] == '"') {
    size_t end = at + 1;
    while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
    out.push_back(json_unescape(body.substr(at + 1, end - at - 1)));
    at = end + 1;
    if (at < body.size() && body[at] == ',') ++at;
  }
  return out;
}

class TitleTest : public DemoServerTest {
 protected:
  // Starts the server with the one account the title host accepts and a daily quota, 50 unless
  // given.
  void start_with_account(int quota = 50) {
    DemoOptions o;
    o.title_account_name = "13800000000";
    o.title_account_password = "demoTitle1";
    o.title_daily_quota = quota;
    start(o);
  }
  // Returns the cookie text gathered from the login answer, "" when no cookie was set; name and
  // password go unencoded.
  std::string login(const std::string& name, const std::string& password) {
    RequestSpec spec;
    spec.method = "POST";
    spec.url = title_account(kLoginPath);
    spec.body = "userName=" + name + "&userPwd=" + password + "&Remember=false";
    Reply r = fetch(spec);
    std::string cookies;
    merge_cookies(cookies, r);
    return cookies;
  }
  // Plain http, so no CA file; the cookie text decides whether the call counts as logged in.
  Reply prose(const std::string& cookies, const std::string& body) {
    RequestSpec spec;
    spec.method = "POST";
    spec.url = title(kProsePath);
    spec.body = body;
    spec.cookie = cookies;
    return fetch(spec);
  }
};

TEST_F(TitleTest, LoginSetsACookieOnlyForTheConfiguredAccount) {
  start_with_account();
  EXPECT_EQ(login("13800000000", "wrong"), "");
  EXPECT_EQ(login("13800000001", "demoTitle1"), "");
  std::string cookies = login("13800000000", "demoTitle1");
  // The accepted login sets .ASPXAUTH as its first cookie.
  EXPECT_EQ(cookies.rfind(".ASPXAUTH=", 0), 0u) << cookies;
}

TEST_F(TitleTest, WithoutAConfiguredAccountEveryLoginIsRefused) {
  start();
  EXPECT_EQ(login("", ""), "");
  EXPECT_EQ(login("13800000000", "demoTitle1"), "");
}

TEST_F(TitleTest, SuggestionsNeedTheLoginCookie) {
  start_with_account();
  // Both no cookie and a cookie with the right name but a made-up value must get an empty RData
  // and no "Code":0.
  for (const std::string& cookies : {std::string(), std::string(".ASPXAUTH=forged")}) {
    Reply r = prose(cookies, prose_body("1", {"手机"}));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"RData\":[]"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"Code\":0"), std::string::npos);
  }
}

TEST_F(TitleTest, KnownKeywordsGiveMoreTitlesForKindOneThanKindTwo) {
  start_with_account();
  std::string cookies = login("13800000000", "demoTitle1");
  // Keyword fields mix known, blank and unknown words; kind is the first form field.
  Reply one = prose(cookies, prose_body("1", {"手机", "", "unknown", "减肥"}));
  Reply two = prose(cookies, prose_body("2", {"手机", "", "unknown", "减肥"}));
  EXPECT_EQ(one.header("Content-Type"), "application/json; charset=utf-8");
  std::vector<std::string> many = titles_of(one.body), few = titles_of(two.body);
  EXPECT_GT(many.size(), few.size());
  ASSERT_FALSE(few.empty());
  // Every title of kind one must contain one of the two known keywords.
  for (const std::string& t : many)
    EXPECT_TRUE(t.find("手机") != std::string::npos || t.find("减肥") != std::string::npos) << t;
  // The same request gives the same titles, in the same order.
  EXPECT_EQ(titles_of(prose(cookies, prose_body("1", {"手机", "", "unknown", "减肥"})).body), many);
  // Raw UTF-8, not \u escapes: the client searches the converted text for wording.
  EXPECT_NE(one.body.find("手机"), std::string::npos);
}

TEST_F(TitleTest, OneKeywordGivesATitleWithDoubleQuotes) {
  start_with_account();
  std::string cookies = login("13800000000", "demoTitle1");
  Reply r = prose(cookies, prose_body("1", {"  读书 "}));  // blanks travel as "+" and are trimmed
  std::vector<std::string> titles = titles_of(r.body);
  bool quoted = false;
  for (const std::string& t : titles) quoted = quoted || t.find('"') != std::string::npos;
  EXPECT_TRUE(quoted) << r.body;
  // The quotes inside the title arrive escaped in the JSON body.
  EXPECT_NE(r.body.find("\\\"读书无用论\\\""), std::string::npos);
}

TEST_F(TitleTest, UnknownKeywordsAndBadKindsAreRefused) {
  start_with_account();
  std::string cookies = login("13800000000", "demoTitle1");
  Reply unknown = prose(cookies, prose_body("1", {"qwerty", "没有这个词"}));
  EXPECT_NE(unknown.body.find("这些关键词暂时没有收录"), std::string::npos) << unknown.body;
  Reply empty = prose(cookies, prose_body("2", {}));
  EXPECT_NE(empty.body.find("这些关键词暂时没有收录"), std::string::npos);
  // An empty kind gives no titles, and the refusal is not the quota message either.
  Reply no_kind = prose(cookies, prose_body("", {"手机"}));
  EXPECT_TRUE(titles_of(no_kind.body).empty());
  EXPECT_EQ(no_kind.body.find("每日可使用次数"), std::string::npos);
}

TEST_F(TitleTest, DailyQuotaRunsOutAndTheSwitchExhaustsIt) {
  // A quota of 2: two calls succeed, the third hits the quota message.
  start_with_account(2);
  std::string cookies = login("13800000000", "demoTitle1");
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(titles_of(prose(cookies, prose_body("2", {"美食"})).body).empty());
  Reply third = prose(cookies, prose_body("2", {"美食"}));
  EXPECT_NE(third.body.find("每日可使用次数"), std::string::npos) << third.body;
  EXPECT_TRUE(titles_of(third.body).empty());

  ASSERT_EQ(admin_post("/admin/title-quota?exhausted=0").status, 200);  // also gives today's uses back
  EXPECT_FALSE(titles_of(prose(cookies, prose_body("2", {"美食"})).body).empty());
  ASSERT_EQ(admin_post("/admin/title-quota?exhausted=1").status, 200);
  EXPECT_NE(prose(cookies, prose_body("2", {"美食"})).body.find("每日可使用次数"), std::string::npos);
  // Only 0 and 1 are accepted for the switch.
  EXPECT_EQ(admin_post("/admin/title-quota?exhausted=maybe").status, 400);
}

}  // namespace
}  // namespace demo::test
