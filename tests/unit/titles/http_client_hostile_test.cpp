// SPDX-License-Identifier: MIT
// HttpClient against answers a hostile server or anyone on the (plain HTTP) path
// to the title service could send: endless, huge and dripped answers, floods of
// cookies, and header lines that only look like the ones the client reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/http_session.h"
#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "titles/http_client.h"
#include "web/cookie_text.h"

namespace rd {
namespace {

using test::elapsed_ms;
using test::HostileCase;
using test::HostileServer;
using namespace std::chrono_literals;

class HostileTitleAnswer : public ::testing::TestWithParam<HostileCase> {};

// What the title service's exchange sees: the send fails, no status, no text, and
// nothing of the answer was kept beyond its limit; the exchange's deadline (4 x the
// longest wait for progress, at least 60 s; shortened here to 1.6 s) ends what the
// limits do not.
TEST_P(HostileTitleAnswer, IsNoAnswerWithinTheDeadlineAndBoundedMemory) {
  test::ScopedDeadlines shorter(net::Deadlines{.overall_floor_ms = 0});
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  HttpClient client;
  ASSERT_TRUE(client.set_timeouts(std::nullopt, std::nullopt, 400, 400));
  ASSERT_TRUE(client.open("POST", server.url("/Tools/ProseTitle/Prose?t=1")));
  const test::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.send_text("kind=1"));
  const long ms = elapsed_ms(start);
  EXPECT_EQ(client.status_code(), 0);
  EXPECT_EQ(client.response_text_from_utf8(), "");
  EXPECT_EQ(client.response_cookies(), "");
  EXPECT_LT(ms, 8000) << "the deadline did not end the exchange";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(memory.growth_mb(), 64);
#endif
  std::printf("%s: %ld ms, peak memory +%ld MB\n", GetParam().name, ms, memory.growth_mb());
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTitleAnswer,
                         ::testing::Values(HostileCase{"EndlessChunked", HostileServer::endless_chunked()},
                                           HostileCase{"EndlessHeaders", HostileServer::endless_headers()},
                                           HostileCase{"OneByteOverTheLimitAnnounced",
                                                       HostileServer::huge_body(HttpClient::kMaxResponseBytes + 1)},
                                           HostileCase{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false)},
                                           HostileCase{"DrippedHeaders", HostileServer::drip_headers(50ms)},
                                           HostileCase{"DrippedBody", HostileServer::drip_body(50ms, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A general-purpose client: an answer of a few megabytes is kept whole, and one that
// keeps arriving finishes past the no-progress time-out and the session layer's
// default deadline (both shortened here), while set_timeouts drives the deadline.
TEST(HttpClientLimits, LargeAndSlowAnswersAreKept) {
  HostileServer big(HostileServer::huge_body(3u << 20));
  ASSERT_TRUE(big.ok());
  HttpClient client;
  ASSERT_TRUE(client.open("GET", big.url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_bytes().size(), 3u << 20);

  test::ScopedDeadlines shorter(net::Deadlines{.session_exchange_ms = 500, .overall_floor_ms = 0});
  HostileServer slow([](HostileServer::Link& link, const std::string&) {
    if (!link.write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n")) return;
    for (int i = 0; i < 12; ++i)
      if (!link.pause(std::chrono::milliseconds(100)) || !link.write("p")) return;
  });
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(client.set_timeouts(std::nullopt, std::nullopt, 500, 500));  // 2 s in all
  ASSERT_TRUE(client.open("GET", slow.url("/")));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send_text());
  EXPECT_GE(elapsed_ms(start), 1100);
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), std::string(12, 'p'));

  // The same answer, stalling after three bytes, fails after the time-out.
  HostileServer stall([](HostileServer::Link& link, const std::string&) {
    if (!link.write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nppp")) return;
    link.pause(std::chrono::seconds(10));
  });
  ASSERT_TRUE(stall.ok());
  ASSERT_TRUE(client.open("GET", stall.url("/")));
  const auto stall_start = std::chrono::steady_clock::now();
  client.send_text();
  EXPECT_NE(client.response_text(), std::string(12, 'p'));
  EXPECT_LT(elapsed_ms(stall_start), 1900);
}

std::string flood(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\n";
  return out;
}

std::string cookie_items(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) out += (out.empty() ? "c" : "; c") + std::to_string(i) + "=v";
  return out;
}

struct HeaderCase {
  const char* name;
  std::string status_and_headers;  // "302 Found\r\nLocation: /x\r\n" (the answer adds length and body)
  std::string response_cookies;
  std::string location;
  std::string content_length_header;  // what response_header("Content-Length") gives
  bool redirected;                    // in cookie mode 1 the client itself follows redirects
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderLines : public ::testing::TestWithParam<HeaderCase> {};

// A header counts only by the name at the start of its line: text inside another
// header's value or a longer name ending in the same words is not that header; and
// only a 3xx status is a redirect.
TEST_P(HeaderLines, AreReadByTheNameThatStartsTheLine) {
  const HeaderCase& c = GetParam();
  HostileServer server([&c](HostileServer::Link& link, const std::string& head) {
    if (head.rfind("GET /elsewhere ", 0) == 0) {
      link.write(HostileServer::answer(200, "", "elsewhere"));
      return;
    }
    link.write("HTTP/1.1 " + c.status_and_headers + "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
  });
  ASSERT_TRUE(server.ok());
  HttpClient client;
  client.set_cookie_mode(1);
  ASSERT_TRUE(client.open("GET", server.url("/start")));
  ASSERT_TRUE(client.send_text());
  if (c.redirected) {
    EXPECT_EQ(client.response_text(), "elsewhere");
    EXPECT_EQ(server.connections(), 2);
    return;
  }
  EXPECT_EQ(server.connections(), 1) << "followed a redirect that is none";
  EXPECT_EQ(client.response_text(), "body");
  EXPECT_EQ(client.response_cookies(), c.response_cookies);
  EXPECT_EQ(client.stored_cookies(), c.response_cookies);
  EXPECT_EQ(client.location(), c.location);
  EXPECT_EQ(client.response_header("Content-Length"), c.content_length_header);
  EXPECT_EQ(client.content_length(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderLines,
    ::testing::Values(
        HeaderCase{"SetCookieInAValue", "200 OK\r\nX-Note: Set-Cookie: evil=1\r\n", "", "", "4", false},
        HeaderCase{"SetCookieEndingALongerName", "200 OK\r\nX-Set-Cookie: evil=1\r\n", "", "", "4", false},
        HeaderCase{"RealSetCookieInAnyCase", "200 OK\r\nsET-cOOKIE: a=1; Path=/\r\nX-Note: Set-Cookie: evil=1\r\n",
                   "a=1", "", "4", false},
        HeaderCase{"ContentLocationIsNoLocation", "200 OK\r\nContent-Location: /elsewhere\r\n", "", "", "4", false},
        HeaderCase{"LocationOnA200IsNoRedirect", "200 OK\r\nLocation: /elsewhere\r\n", "", "/elsewhere", "4", false},
        HeaderCase{"LocationOnA404IsNoRedirect", "404 Not Found\r\nLocation: /elsewhere\r\n", "", "/elsewhere", "4",
                   false},
        HeaderCase{"ContentLengthInAValue", "200 OK\r\nX-Note: Content-Length: 99\r\n", "", "", "4", false},
        HeaderCase{"A302IsFollowed", "302 Found\r\nLocation: /elsewhere\r\n", "", "", "", true},
        HeaderCase{"A307IsFollowed", "307 Temporary Redirect\r\nLocation: /elsewhere\r\n", "", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// 2,000 Set-Cookie lines in one answer: the client's own store and the cookie text
// that response_cookies gives (the title service's title_cookies) keep the newest
// 50, so later requests stay small.
TEST(CookieFlood, TheStoreAndTheResponseCookiesKeepTheNewestFifty) {
  HostileServer server(HostileServer::fixed(HostileServer::answer(200, flood(2000), "ok")));
  ASSERT_TRUE(server.ok());
  HttpClient client;
  client.set_cookie_mode(1);
  client.stored_cookies("old=1");
  ASSERT_TRUE(client.open("GET", server.url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_cookies(), cookie_items(1950, 1999));
  EXPECT_EQ(client.stored_cookies(), cookie_items(1950, 1999));
  EXPECT_LE(static_cast<std::size_t>(client.cookie_store_length()), kMaxCookieTextBytes + 4);

  // The next request carries those 50 and nothing more.
  server.set_behaviour(HostileServer::fixed(HostileServer::answer(200, "", "ok")));
  ASSERT_TRUE(client.open("GET", server.url("/next")));
  ASSERT_TRUE(client.send_text());
  const std::string head = server.request_heads().back();
  EXPECT_NE(head.find("\r\nCookie: " + cookie_items(1950, 1999) + "\r\n"), std::string::npos) << head;
}

TEST(CookieFlood, TheStoreKeepsItsLimitsWhenSetDirectly) {
  HttpClient client;
  client.set_cookie_mode(1);
  EXPECT_TRUE(client.merge_stored_cookies(cookie_items(0, 59)));
  EXPECT_EQ(client.stored_cookies(), cookie_items(10, 59));
  client.stored_cookies(cookie_items(0, 99));
  EXPECT_EQ(client.stored_cookies(), cookie_items(50, 99));
  // A cookie longer than the byte limit is never kept; the others stay.
  EXPECT_TRUE(client.merge_stored_cookies("big=" + std::string(kMaxCookieTextBytes, 'x')));
  EXPECT_EQ(client.stored_cookie("big"), "");
  EXPECT_EQ(client.stored_cookies(), cookie_items(50, 99));
  // Values that grow the store past its byte limit push the oldest out.
  const std::string full(kMaxCookieBytes - 4, 'w');  // "cNN=" and the value: one whole cookie
  for (int i = 50; i <= 99; ++i) client.merge_stored_cookies("c" + std::to_string(i) + "=" + full);
  EXPECT_LE(static_cast<std::size_t>(client.cookie_store_length()), kMaxCookieTextBytes + 4);
  EXPECT_EQ(client.stored_cookie("c99"), full);
  EXPECT_EQ(client.stored_cookie("c50"), "");
}

// Two legitimate large cookies (2 KB and 2.5 KB) in one answer: the store keeps them
// beside the session cookie it had, and response_cookies gives both.
TEST(CookieLimits, LargeLegitimateCookiesKeepTheSession) {
  const std::string a = "a=" + std::string(2048, 'x');
  const std::string b = "b=" + std::string(2560, 'y');
  HostileServer server(HostileServer::fixed(
      HostileServer::answer(200, "Set-Cookie: " + a + "; path=/\r\nSet-Cookie: " + b + "; path=/\r\n", "ok")));
  ASSERT_TRUE(server.ok());
  HttpClient client;
  client.set_cookie_mode(1);
  client.stored_cookies("sid=1");
  ASSERT_TRUE(client.open("GET", server.url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_cookies(), a + "; " + b);
  EXPECT_EQ(client.stored_cookies(), "sid=1; " + a + "; " + b);
}

}  // namespace
}  // namespace rd
