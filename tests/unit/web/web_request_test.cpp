// SPDX-License-Identifier: MIT
#include "web/web_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <strings.h>

#include "platform/codepage.h"
#include "platform/request_object.h"
#include "support/gate.h"
#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"
#include "support/tinyproxy.h"

namespace rd {
namespace {

using test::RecordedRequest;
using test::TestServer;

// User-Agent the tests expect web_request to send when the caller supplies none.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A multiset keeps repeated names, such as "Accept" and "accept" in one request, and ignores their
// order.
std::multiset<std::string> names_of(const RecordedRequest& r) {
  const auto names = r.names();
  return {names.begin(), names.end()};
}

// Each test gets its own local server, and SetUp stops the test at once if it failed to start.
class WebRequest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()); }
  TestServer server;
};

TEST_F(WebRequest, GetSendsExactlyTheDefaultLines) {
  Text headers;
  int status = -1;
  const Text url = server.url("/page?x=1");
  // headers is in-out: afterwards it holds the lines web_request sent, joined by CR LF with none
  // at the end. Referer equals the URL itself. Host reaches the server but is not in the text.
  const Bytes body = web_request(url, {.headers = &headers, .status = &status});

  EXPECT_EQ(text_of(body), "ok");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kUserAgent);
  const RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(names_of(r), (std::multiset<std::string>{"Host", "Accept", "Referer", "Accept-Language", "User-Agent"}));
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Referer"), url);
  EXPECT_EQ(r.header("Accept-Language"), "zh-cn");
  EXPECT_EQ(r.header("User-Agent"), kUserAgent);
}

TEST_F(WebRequest, PostAddsTheFormContentType) {
  Text headers;
  const Text url = server.url("/form");
  // A POST adds the form Content-Type line to the header text. Content-Length reaches the server
  // but is not written back.
  web_request(url, {.method = HttpMethod::Post, .body_text = "a=1&b=2", .headers = &headers});

  EXPECT_EQ(headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nUser-Agent: " + kUserAgent +
                         "\r\nContent-Type: application/x-www-form-urlencoded");
  const RecordedRequest r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "a=1&b=2");
  EXPECT_EQ(names_of(r), (std::multiset<std::string>{"Host", "Accept", "Referer", "Accept-Language", "User-Agent",
                                                     "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
}

// One row of the caller-header table: the header text passed in, the name checked on the server,
// its sorted values and each spelling that arrived.
struct CallerHeadersCase {
  const char* name;
  HttpMethod method;
  std::string headers;
  std::string header;                  // a header name to look at on the server
  std::vector<std::string> values;     // its values there (sorted)
  std::multiset<std::string> spelled;  // how the lines of that name were spelled
};

class CallerHeaders : public WebRequest, public ::testing::WithParamInterface<CallerHeadersCase> {};

// Caller lines replace a default only when the name matches exactly: "accept" is sent next to the
// default "Accept". Content-Type is the exception: "content-type" replaces the default and arrives
// spelled "Content-Type". Values are trimmed, and a line without a colon is not sent.
TEST_P(CallerHeaders, ReachTheServer) {
  const CallerHeadersCase& c = GetParam();
  Text headers = c.headers;
  web_request(server.url("/h"), {.method = c.method, .headers = &headers});
  const RecordedRequest r = server.last();
  auto values = r.values(c.header);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, c.values);
  std::multiset<std::string> spelled;
  // strcasecmp gathers every spelling of the name, so a second line in another case shows up in
  // the multiset.
  for (const auto& name : r.names())
    if (strcasecmp(name.c_str(), c.header.c_str()) == 0) spelled.insert(name);
  EXPECT_EQ(spelled, c.spelled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallerHeaders,
    ::testing::Values(
        CallerHeadersCase{
            "OwnAcceptReplacesDefault", HttpMethod::Get, "Accept: text/html", "Accept", {"text/html"}, {"Accept"}},
        CallerHeadersCase{"LowerCaseAcceptKeepsDefault",
                          HttpMethod::Get,
                          "accept: text/html",
                          "Accept",
                          {"*/*", "text/html"},
                          {"Accept", "accept"}},
        CallerHeadersCase{"LowerCaseContentTypeRewritten",
                          HttpMethod::Post,
                          "content-type: application/json",
                          "Content-Type",
                          {"application/json"},
                          {"Content-Type"}},
        CallerHeadersCase{
            "OwnUserAgent", HttpMethod::Get, "User-Agent: probe/1.0", "User-Agent", {"probe/1.0"}, {"User-Agent"}},
        CallerHeadersCase{"ValuesTrimmedAndLineWithoutColonSkipped",
                          HttpMethod::Get,
                          "X-One:  1 \r\nbogus\r\nX-Two:2",
                          "X-One",
                          {"1"},
                          {"X-One"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Integers are cast into HttpMethod: 0 to 7 map to the eight verbs, and any other number, such as
// 8 or -1, is sent as GET.
TEST_F(WebRequest, MethodNumbersMapToTheTable) {
  // Each number of the table, and numbers outside it cast in from elsewhere.
  const std::vector<std::pair<int, std::string>> cases = {{0, "GET"},     {1, "POST"},   {2, "HEAD"},  {3, "PUT"},
                                                          {4, "OPTIONS"}, {5, "DELETE"}, {6, "TRACE"}, {7, "CONNECT"},
                                                          {8, "GET"},     {-1, "GET"}};
  for (const auto& [method, text] : cases) {
    // Clearing before each call lets a count of 1 show that exactly one request went out per
    // method.
    server.clear();
    int status = 0;
    web_request(server.url("/m"), {.method = static_cast<HttpMethod>(method), .status = &status});
    ASSERT_EQ(server.count(), 1u) << "method " << method;
    EXPECT_EQ(server.last().method, text) << "method " << method;
    EXPECT_EQ(status, 200) << "method " << method;
  }
}

// The cookie text goes out as one Cookie header. After the answer, the sid line's value is put in
// front of the remaining cookies with its attributes dropped, and the b line takes b out.
// response_headers holds the raw answer lines, Set-Cookie included, without the status line.
TEST_F(WebRequest, CookiesAreSentAndMergedFromSetCookieLines) {
  server.handle("GET", "/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; path=/; HttpOnly");
    res.set_header("Set-Cookie", "b=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT");
    res.set_content("in", "text/plain");
  });
  Text cookies = "a=1; b=2";
  Text new_cookies;
  Text response_headers;
  web_request(server.url("/login"),
              {.cookies = &cookies, .new_cookies = &new_cookies, .response_headers = &response_headers});

  EXPECT_EQ(server.last().values("Cookie"), std::vector<std::string>{"a=1; b=2"});
  EXPECT_EQ(cookies, "sid=abc; a=1");
  EXPECT_EQ(new_cookies, "sid=abc; a=1");
  EXPECT_NE(response_headers.find("Set-Cookie: sid=abc; path=/; HttpOnly\r\n"), std::string::npos);
  EXPECT_EQ(response_headers.find("HTTP/1.1"), std::string::npos);

  // The next call carries the merged text.
  web_request(server.url("/next"), {.cookies = &cookies});
  EXPECT_EQ(server.last().header("Cookie"), "sid=abc; a=1");
}

// An empty cookie text sends no Cookie header, yet the answer's cookie is still written back into
// it.
TEST_F(WebRequest, EmptyCookieTextSendsNoHeaderButIsMerged) {
  server.handle("GET", "/c",
                [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "sid=1; path=/"); });
  Text cookies;
  web_request(server.url("/c"), {.cookies = &cookies});
  EXPECT_FALSE(server.last().has("Cookie"));
  EXPECT_EQ(cookies, "sid=1");
}

// With merge_cookies false the caller's text stays as it was, even unnormalised, and new_cookies
// gets only the answer's cookies.
TEST_F(WebRequest, MergeCanBeTurnedOff) {
  server.handle("GET", "/c",
                [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "sid=1; path=/"); });
  Text cookies = "a = 1";
  Text new_cookies;
  web_request(server.url("/c"), {.cookies = &cookies, .new_cookies = &new_cookies, .merge_cookies = false});
  EXPECT_EQ(cookies, "a = 1");
  EXPECT_EQ(new_cookies, "sid=1");
}

// When shared_cookies is given, its text is the one sent and merged, and the plain cookies text is
// left alone.
TEST_F(WebRequest, SharedCookieTextIsReadAndMergedUnderItsLock) {
  server.handle("GET", "/c",
                [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "sid=2; path=/"); });
  SharedCookieText shared;
  shared.set("sid=1; a=1");
  Text own = "untouched";
  web_request(server.url("/c"), {.cookies = &own, .shared_cookies = &shared});
  EXPECT_EQ(server.last().header("Cookie"), "sid=1; a=1");
  EXPECT_EQ(shared.get(), "sid=2; a=1");
  EXPECT_EQ(own, "untouched");
}

// Non-empty body_bytes go out raw, zero and 0xFF bytes included, in place of body_text.
TEST_F(WebRequest, BodyBytesWinOverBodyText) {
  const Bytes bytes = {0x00, 0x01, 0xFF, 'z'};
  web_request(server.url("/b"), {.method = HttpMethod::Post, .body_text = "text", .body_bytes = bytes});
  EXPECT_EQ(server.last().body, std::string("\x00\x01\xFFz", 4));

  // Empty bytes: the text is sent, converted from code page 936 to UTF-8.
  web_request(server.url("/b"),
              {.method = HttpMethod::Post, .body_text = utf8_to_gbk("t=中文"), .body_bytes = Bytes{}});
  EXPECT_EQ(server.last().body, "t=中文");
}

// seconds is the timeout_seconds passed in. expected is the four phase timeouts in ms, and
// deadline_ms is the whole-request limit left on the request object.
struct TimeoutCase {
  const char* name;
  std::optional<int> seconds;
  RequestObject::Timeouts expected;
  long deadline_ms;  // of the whole request
};

class Timeouts : public WebRequest, public ::testing::WithParamInterface<TimeoutCase> {};

// Passing a request object in lets the test read back what web_request set on it. The values
// preset here show what the -1 case keeps.
TEST_P(Timeouts, AreSetOnAllFourPhases) {
  auto request = RequestObject::create();
  ASSERT_TRUE(request);
  // What -1 must leave alone: four distinct values, each long enough for a slow
  // (sanitizer) build to finish the request within it.
  request->set_timeouts(10001, 10002, 10003, 10004);
  request->set_deadline(10005);
  int status = 0;
  web_request(server.url("/t"), {.status = &status, .timeout_seconds = GetParam().seconds, .request_object = request});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(request->timeouts(), GetParam().expected);
  EXPECT_EQ(request->deadline_ms(), GetParam().deadline_ms);
}

// The whole request ends after 4 x the longest wait for progress, at least 60 s;
// the rewriting call's 120 s included (its connection phase is capped at 15 s by
// the request object: RequestObjectDeadline.TheConnectionPhaseEndsAtItsLimit).
INSTANTIATE_TEST_SUITE_P(
    Table, Timeouts,
    ::testing::Values(TimeoutCase{"NotSupplied", std::nullopt, {15000, 15000, 15000, 15000}, 60000},
                      TimeoutCase{"Zero", 0, {15000, 15000, 15000, 15000}, 60000},
                      TimeoutCase{"Negative", -5, {15000, 15000, 15000, 15000}, 60000},
                      TimeoutCase{"MinusOneLeavesThem", -1, {10001, 10002, 10003, 10004}, 10005},
                      TimeoutCase{"TwoSeconds", 2, {2000, 2000, 2000, 2000}, 60000},
                      TimeoutCase{"Rewriting", 120, {120000, 120000, 120000, 120000}, 480000}),
    [](const auto& info) { return std::string(info.param.name); });

using test::HostileCase;
using test::HostileServer;
using namespace std::chrono_literals;

class HostileSite : public ::testing::TestWithParam<HostileCase> {};

// Against anything a server can send, a request of the site path ends as one without
// an answer (no body, status 0, no headers) within its time-out, memory stays
// bounded, and the caller's cookie text keeps its own cookies.
TEST_P(HostileSite, IsNoAnswerWithinTheTimeOutAndBoundedMemory) {
  // T = 1 s: the overall deadline is 4 x T (its 60 s floor lowered here), so the
  // dripped answers end after 4 s.
  test::ScopedDeadlines shorter(net::Deadlines{.overall_floor_ms = 1000});
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  Text cookies = "sid=1";
  Text response_headers = "stale";
  int status = -1;
  // Measures memory growth from here on, so a 1 GiB body or endless headers that were buffered
  // would show.
  const test::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  const Bytes body = web_request(
      server.url("/"),
      {.cookies = &cookies, .response_headers = &response_headers, .status = &status, .timeout_seconds = 1});
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // A hostile answer must come back exactly as a failed transport: no body, status 0, "stale"
  // headers cleared, and the cookie text unchanged.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(response_headers, "");
  EXPECT_EQ(cookies, "sid=1");
  // 8 s leaves slack over the 4 s deadline on a loaded machine.
  EXPECT_LT(ms, 8000) << "the time-out did not end the request";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(memory.growth_mb(), 64);
#endif
  // Printed for a reader of the test log, so slow or costly cases stand out. It is not an
  // assertion.
  std::printf("%s: %ld ms, peak memory +%ld MB\n", GetParam().name, ms, memory.growth_mb());
}

// The huge case sends 1 GiB (1 shifted left 30) without announcing its length. The dripped cases
// send a byte every 50 ms, so the wait for progress never runs out.
INSTANTIATE_TEST_SUITE_P(Table, HostileSite,
                         ::testing::Values(HostileCase{"EndlessChunked", HostileServer::endless_chunked()},
                                           HostileCase{"EndlessHeaders", HostileServer::endless_headers()},
                                           HostileCase{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false)},
                                           HostileCase{"DrippedHeaders", HostileServer::drip_headers(50ms)},
                                           HostileCase{"DrippedBody", HostileServer::drip_body(50ms, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default time-out T (15 s) is the longest wait for progress; the whole request
// gets 4 x T, at least 60 s. Scaled down here (T = 0.5 s, 2 s in all): a page that
// keeps arriving for over a second finishes, a stall fails after T, and an answer
// dripped without end still ends at the overall deadline.
class WebRequestSlowAnswer : public ::testing::Test {
 protected:
  // The wait for progress drops to 0.5 s and the floor to 0, so the whole request gets 4 x 0.5 = 2
  // s.
  test::ScopedDeadlines shorter{net::Deadlines{.site_request_ms = 500, .overall_floor_ms = 0}};

  // 200 with `pieces` body bytes, one every `every`; then, with `stall`, nothing more.
  static HostileServer::Behaviour slow_page(int pieces, std::chrono::milliseconds every, bool stall = false) {
    return [=](HostileServer::Link& link, const std::string&) {
      // When stalling, 10 more bytes are announced than sent, so the client keeps waiting for the
      // rest.
      const int announced = stall ? pieces + 10 : pieces;
      // write and pause return false once the client has hung up, and the behaviour then stops.
      if (!link.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                      "\r\nConnection: close\r\n\r\n"))
        return;
      for (int i = 0; i < pieces; ++i)
        if (!link.pause(every) || !link.write("p")) return;
      if (stall) link.pause(std::chrono::seconds(10));
    };
  }

  struct Outcome {
    int status = -1;
    std::size_t bytes = 0;
    long ms = 0;
  };
  // Times one plain GET and keeps its status and body size; status stays -1 only if web_request
  // never writes it.
  static Outcome fetch(const HostileServer& server) {
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    out.bytes = web_request(server.url("/"), {.status = &out.status}).size();
    out.ms = test::elapsed_ms(start);
    return out;
  }
};

// Twelve bytes 0.1 s apart take 1.2 s, more than T, yet no gap exceeds 0.1 s, so the page
// completes.
TEST_F(WebRequestSlowAnswer, AnAnswerThatKeepsComingFinishesPastTheTimeOut) {
  HostileServer server(slow_page(12, 100ms));  // 1.2 s, a byte every 0.1 s
  ASSERT_TRUE(server.ok());
  const Outcome out = fetch(server);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.bytes, 12u);
  EXPECT_GE(out.ms, 1100);
}

TEST_F(WebRequestSlowAnswer, AHeadThatKeepsComingIsProgressToo) {
  HostileServer server([](HostileServer::Link& link, const std::string&) {
    if (!link.write("HTTP/1.1 200 OK\r\n")) return;
    for (int i = 0; i < 12; ++i)
      if (!link.pause(100ms) || !link.write("X-Line-" + std::to_string(i) + ": v\r\n")) return;
    link.write("Content-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  ASSERT_TRUE(server.ok());
  const Outcome out = fetch(server);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.bytes, 2u);
}

// Three bytes take 0.3 s, then 0.5 s pass without one, so the failure comes near 0.8 s. 700 ms and
// 1900 ms leave slack on both sides and stay below the 2 s overall deadline.
TEST_F(WebRequestSlowAnswer, AStallFailsAfterTheTimeOut) {
  HostileServer server(slow_page(3, 100ms, /*stall=*/true));
  ASSERT_TRUE(server.ok());
  const Outcome out = fetch(server);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.bytes, 0u);
  EXPECT_GE(out.ms, 700);   // 0.3 s of bytes, then 0.5 s without
  EXPECT_LT(out.ms, 1900);  // before the overall deadline
}

// A byte every 50 ms is always progress, so only the 2 s overall deadline ends the request.
TEST_F(WebRequestSlowAnswer, AnEndlessDripEndsAtTheOverallDeadline) {
  HostileServer server(HostileServer::drip_body(50ms, false));
  ASSERT_TRUE(server.ok());
  const Outcome out = fetch(server);
  EXPECT_EQ(out.status, 0);
  EXPECT_GE(out.ms, 1900);
  EXPECT_LT(out.ms, 6000);
}

struct CookieAnswerCase {
  const char* name;
  HostileServer::Behaviour behaviour;
  std::string expected_cookies;  // after the merge into "sid=1"
};
// Lets gtest print a case by its name; the behaviour inside is a callable with nothing printable.
void PrintTo(const CookieAnswerCase& c, std::ostream* os) { *os << c.name; }

class CookieAnswers : public ::testing::TestWithParam<CookieAnswerCase> {};

// What an answer sets reaches the cookie text only from real Set-Cookie lines, and
// the text stays within its limits: the next request's Cookie header is small.
TEST_P(CookieAnswers, MergeOnlyRealSetCookieLinesWithinTheLimits) {
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  Text cookies = "sid=1";
  int status = 0;
  web_request(server.url("/"), {.cookies = &cookies, .status = &status});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(cookies, GetParam().expected_cookies);
  server.set_behaviour(HostileServer::fixed(HostileServer::answer(200, "", "ok")));
  web_request(server.url("/next"), {.cookies = &cookies});
  const auto heads = server.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  const auto cookie_at = heads[1].find("\r\nCookie: ");
  ASSERT_NE(cookie_at, std::string::npos);
  const auto cookie_end = heads[1].find("\r\n", cookie_at + 2);
  EXPECT_EQ(heads[1].substr(cookie_at + 10, cookie_end - cookie_at - 10), GetParam().expected_cookies);
  EXPECT_LE(cookie_end - cookie_at - 10, kMaxCookieTextBytes);
}

// Builds "c0=<20 v>; c1=<20 v>; ..." for count cookies and drops the final "; ".
std::string first_cookies(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "c" + std::to_string(i) + "=" + std::string(20, 'v') + "; ";
  return out.substr(0, out.size() - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CookieAnswers,
    ::testing::Values(
        // 2,000 Set-Cookie lines of 20-byte values: 50 of them take some 1.3 KB, so
        // the count limit binds: the answer's first 50, and the old cookie goes.
        CookieAnswerCase{"TwoThousandSetCookieLines", HostileServer::set_cookie_flood(2000, 20, "ok"),
                         first_cookies(50)},
        CookieAnswerCase{"SetCookieInsideAnotherHeadersValue",
                         HostileServer::fixed(HostileServer::answer(200, "X-Note: Set-Cookie: evil=1\r\n", "ok")),
                         "sid=1"},
        CookieAnswerCase{"SetCookieAsTheEndOfALongerName",
                         HostileServer::fixed(HostileServer::answer(200, "X-Set-Cookie: evil=1\r\n", "ok")), "sid=1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler waits up to 10 s on the gate, so the 1 s timeout ends the call first. The cookie
// text is still merged with no new cookies, which normalises "a = 1;b=2" to "a=1; b=2".
TEST_F(WebRequest, ServerThatNeverAnswersTimesOutAsTransportFailure) {
  auto release = std::make_shared<test::Gate>();
  server.handle("GET", "/slow", [release](const httplib::Request&, httplib::Response& res) {
    release->wait(std::chrono::seconds(10));
    res.set_content("late", "text/plain");
  });
  Text cookies = "a = 1;b=2";
  Text response_headers = "stale";
  int status = -1;
  const Bytes body = web_request(
      server.url("/slow"),
      {.cookies = &cookies, .response_headers = &response_headers, .status = &status, .timeout_seconds = 1});
  // Opening the gate lets the handler return at once, so the server can shut down without waiting
  // out the 10 s.
  release->open();
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(response_headers, "");
  EXPECT_EQ(cookies, "a=1; b=2");  // merged without new cookies: normalised
}

TEST_F(WebRequest, RefusedConnectionGivesStatusZeroAndErrorStatusIsAnAnswer) {
  int status = -1;
  // free_port gives a port with no listener, so the connection is refused: an empty body and
  // status 0.
  const Bytes none = web_request("http://127.0.0.1:" + std::to_string(test::free_port()) + "/", {.status = &status});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(status, 0);

  server.handle("GET", "/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  // A 404 is still an answer: its status and body come back as they were sent.
  const Bytes body = web_request(server.url("/missing"), {.status = &status});
  EXPECT_EQ(status, 404);
  EXPECT_EQ(text_of(body), "not here");
}

// The login's POST (account, password digest, captcha) and the registration's
// (password) answered by 307 or 308 to another origin: nothing reaches that host;
// the redirect comes back as the answer, and the cookie text keeps what it set.
class WebRequestCrossOrigin : public ::testing::TestWithParam<int> {};

TEST_P(WebRequestCrossOrigin, ACredentialBodyIsNeverRepostedElsewhere) {
  TestServer site;
  TestServer other;
  ASSERT_TRUE(site.ok() && other.ok());
  const int code = GetParam();
  const std::string target = other.url("/steal");
  // "*" answers any method. Each run sends a redirect of the parameter's code to the second
  // server, plus a cookie.
  site.handle("*", "/zb_users/plugin/vorin_us/cmd.php",
              [code, target](const httplib::Request&, httplib::Response& res) {
                res.status = code;
                res.set_header("Location", target);
                res.set_header("Set-Cookie", "hop=1; path=/");
              });
  Text cookies = "PHPSESSID=1";
  int status = 0;
  web_request(site.url("/zb_users/plugin/vorin_us/cmd.php?act=verify"),
              {.method = HttpMethod::Post,
               .body_text = "username=a&password=0c89fa0f301cccba&code=1234",
               .cookies = &cookies,
               .status = &status});
  // The stray body is printed only when the assertion fails.
  EXPECT_EQ(other.count(), 0u) << "re-posted: " << other.last().body;
  EXPECT_EQ(status, code);
  // The redirect's own cookie is merged in front of the session cookie, though the redirect is not
  // followed.
  EXPECT_EQ(cookies, "hop=1; PHPSESSID=1");
}

INSTANTIATE_TEST_SUITE_P(Statuses, WebRequestCrossOrigin, ::testing::Values(302, 307, 308));

// By default a redirect is followed: the body and status are the final page's, new_cookies holds
// only its cookie, and the server counts both requests.
TEST_F(WebRequest, NoRedirectReturnsTheRedirectItself) {
  server.handle("GET", "/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to");
    res.set_header("Set-Cookie", "r=1");
    res.set_content("moved", "text/plain");
  });
  server.handle("GET", "/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "t=2");
    res.set_content("arrived", "text/plain");
  });

  Text response_headers;
  Text new_cookies;
  int status = 0;
  Bytes body = web_request(server.url("/from"),
                           {.new_cookies = &new_cookies, .response_headers = &response_headers, .status = &status});
  EXPECT_EQ(text_of(body), "arrived");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(new_cookies, "t=2");  // headers of the final response only
  EXPECT_EQ(server.count(), 2u);

  // Cleared so that a count of 1 shows that no_redirect sent only the first request.
  server.clear();
  body = web_request(
      server.url("/from"),
      {.new_cookies = &new_cookies, .response_headers = &response_headers, .status = &status, .no_redirect = true});
  EXPECT_EQ(text_of(body), "moved");
  EXPECT_EQ(status, 302);
  EXPECT_NE(response_headers.find("Location: /to\r\n"), std::string::npos);
  EXPECT_EQ(new_cookies, "r=1");
  EXPECT_EQ(server.count(), 1u);
}

// ---- HTTPS ----

struct TlsCase {
  const char* name;
  bool wrong_host;
  // Which extra CA file, if any, the test names in the environment variable.
  int trusted;  // 0: no extra CA, 1: the test CA, 2: another CA
  bool accepted;
};

class Https : public ::testing::TestWithParam<TlsCase> {};

TEST_P(Https, CertificatesAreVerified) {
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  const TlsCase& c = GetParam();
  TestServer server(c.wrong_host ? certs.wrong_host_cert : certs.server_cert,
                    c.wrong_host ? certs.wrong_host_key : certs.server_key);
  ASSERT_TRUE(server.ok());
  const std::optional<std::string> ca = c.trusted == 0   ? std::nullopt
                                        : c.trusted == 1 ? std::optional(certs.ca_file)
                                                         : std::optional(certs.other_ca_file);
  // The variable names an extra CA file for the scope of the test; nullopt leaves it unset. Only
  // the test CA with a matching host name is accepted.
  test::ScopedEnv env("REWRITE_DESK_CA_FILE", ca);

  int status = -1;
  const Bytes body = web_request(server.url("/secure"), {.status = &status});
  if (c.accepted) {
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text_of(body), "ok");
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(body.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Https,
                         ::testing::Values(TlsCase{"TestCaTrusted", false, 1, true},
                                           TlsCase{"NoExtraCa", false, 0, false}, TlsCase{"OtherCa", false, 2, false},
                                           TlsCase{"HostNameMismatch", true, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- proxy ----

struct ProxyHeaderCase {
  const char* name;
  bool proxy;
  std::optional<Text> user;
  std::optional<Text> password;
  std::optional<int> proxy_auth;
  std::string expected;  // "" = no header
};

class ProxyCredentials : public WebRequest, public ::testing::WithParamInterface<ProxyHeaderCase> {};

// The test server stands in for the proxy here, so the header's exact value shows.
TEST_P(ProxyCredentials, HeaderOnlyWithProxyUserAndAuthOne) {
  const ProxyHeaderCase& c = GetParam();
  web_request("http://127.0.0.1:" + std::to_string(server.port()) + "/p",
              {.proxy = c.proxy ? std::optional<Text>("127.0.0.1:" + std::to_string(server.port())) : std::nullopt,
               .proxy_user = c.user,
               .proxy_password = c.password,
               .proxy_auth = c.proxy_auth});
  ASSERT_EQ(server.count(), 1u);
  EXPECT_EQ(server.last().header("Proxy-Authorization"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyCredentials,
    ::testing::Values(ProxyHeaderCase{"UserAndPassword", true, "user", "pass", std::nullopt, "Basic dXNlcjpwYXNz"},
                      ProxyHeaderCase{"NoPassword", true, "ab", std::nullopt, 1, "Basic YWI6"},
                      ProxyHeaderCase{"AuthZero", true, "user", "pass", 0, ""},
                      ProxyHeaderCase{"NoUser", true, std::nullopt, "pass", std::nullopt, ""},
                      ProxyHeaderCase{"UserWithoutProxy", false, "user", "pass", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// password nullopt sends no credentials. https makes the request go through the proxy's tunnel to
// a TLS server.
struct RealProxyCase {
  const char* name;
  bool https;
  bool demand_credentials;
  std::optional<Text> password;  // nullopt: no credentials given
  int expected_status;
};

class RealProxy : public ::testing::TestWithParam<RealProxyCase> {};

TEST_P(RealProxy, Tinyproxy) {
  // Skipped, not failed, where the tinyproxy program is not present.
  if (!test::Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy is not installed (" << test::Tinyproxy::kProgram << ")";
  const RealProxyCase& c = GetParam();
  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  test::ScopedEnv env("REWRITE_DESK_CA_FILE", certs.ca_file);
  std::unique_ptr<TestServer> server =
      c.https ? std::make_unique<TestServer>(certs.server_cert, certs.server_key) : std::make_unique<TestServer>();
  ASSERT_TRUE(server->ok());
  // An empty user name starts an open proxy; otherwise it demands the user with the password
  // "secret".
  test::Tinyproxy proxy(c.demand_credentials ? "user" : "", "secret");
  ASSERT_TRUE(proxy.running());

  int status = -1;
  const Bytes body =
      web_request(server->url("/via"), {.status = &status,
                                        .proxy = proxy.address(),
                                        .proxy_user = c.password ? std::optional<Text>("user") : std::nullopt,
                                        .proxy_password = c.password});
  EXPECT_EQ(status, c.expected_status);
  // On success the target sees one request without Proxy-Authorization. When the proxy refuses,
  // the request never reaches it.
  if (c.expected_status == 200) {
    EXPECT_EQ(text_of(body), "ok");
    ASSERT_EQ(server->count(), 1u);
    EXPECT_FALSE(server->last().has("Proxy-Authorization"));  // credentials stop at the proxy
  } else {
    EXPECT_EQ(server->count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RealProxy,
                         ::testing::Values(RealProxyCase{"OpenProxy", false, false, std::nullopt, 200},
                                           RealProxyCase{"CredentialsMissing", false, true, std::nullopt, 407},
                                           // tinyproxy answers wrong credentials with 401
                                           RealProxyCase{"CredentialsWrong", false, true, "nope", 401},
                                           RealProxyCase{"CredentialsRight", false, true, "secret", 200},
                                           RealProxyCase{"TunnelCredentialsMissing", true, true, std::nullopt, 407},
                                           RealProxyCase{"TunnelCredentialsRight", true, true, "secret", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rd
