// SPDX-License-Identifier: MIT
#include "platform/request_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/hostile_server.h"
#include "support/scoped_deadlines.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace rd {
namespace {

using test::TestServer;

// Each test gets a running local server and a new request object. SetUp asserts on both, so a test
// never runs against a half-built fixture.
class RequestObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    request = RequestObject::create();
    ASSERT_TRUE(request);
  }
  TestServer server;
  std::shared_ptr<RequestObject> request;
};

TEST_F(RequestObjectTest, HeadersOfTheFinalResponseWithoutStatusLine) {
  // "/from" adds a header and then redirects; the request follows the redirect on its own to
  // "/to".
  server.handle("GET", "/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Hop", "first");
    res.set_redirect("/to");
  });
  server.handle("GET", "/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_header("Set-Cookie", "a=1; Path=/");
    res.set_content("done", "text/plain");
  });
  ASSERT_TRUE(request->open("GET", server.url("/from")));
  ASSERT_TRUE(request->send());
  EXPECT_EQ(request->status(), 200);
  // The header block must hold only the final response's headers. Each line ends in CRLF, there is
  // no status line, and nothing from the redirect hop appears.
  const Text headers = request->get_all_response_headers();
  EXPECT_EQ(headers.find("HTTP/"), Text::npos);
  EXPECT_EQ(headers.find("X-Hop"), Text::npos);
  EXPECT_NE(headers.find("X-Final: yes\r\n"), Text::npos);
  EXPECT_NE(headers.find("Set-Cookie: a=1; Path=/\r\n"), Text::npos);
  EXPECT_EQ(headers.substr(headers.size() - 2), "\r\n");
  EXPECT_EQ(to_text(request->response_body()), "done");
}

TEST_F(RequestObjectTest, RefusedMembersHaveNoEffect) {
  // Calls made before open, an asynchronous open, a method containing a space, an empty header
  // name, a value carrying CRLF and a name containing a space are all refused. The server's view
  // of the request afterwards shows that none of them left a trace.
  EXPECT_FALSE(request->set_request_header("X-Early", "1"));  // before open
  EXPECT_FALSE(request->send());
  EXPECT_FALSE(request->open("GET", server.url("/"), true));  // asynchronous use is not offered
  EXPECT_FALSE(request->open("G T", server.url("/")));
  ASSERT_TRUE(request->open("GET", server.url("/")));
  EXPECT_FALSE(request->set_request_header("", "x"));
  EXPECT_FALSE(request->set_request_header("X-Split", "a\r\nInjected: 1"));
  EXPECT_FALSE(request->set_request_header("Bad Name", "x"));
  EXPECT_FALSE(request->set_option(4, 0x3300));  // certificate errors cannot be ignored
  // Choosing a named proxy with an empty name is refused.
  EXPECT_FALSE(request->set_proxy(RequestObject::kProxyNamed, ""));
  EXPECT_TRUE(request->set_request_header("X-Kept", "1"));
  ASSERT_TRUE(request->send());
  const auto r = server.last();
  EXPECT_FALSE(r.has("Injected"));
  EXPECT_FALSE(r.has("X-Split"));
  EXPECT_FALSE(r.has("X-Early"));
  EXPECT_TRUE(r.has("X-Kept"));
}

TEST_F(RequestObjectTest, FailedSendLeavesEmptyReads) {
  ASSERT_TRUE(request->open("GET", server.url("/")));
  ASSERT_TRUE(request->send());
  ASSERT_EQ(request->status(), 200);
  // free_port gives a port with no listener, so the send fails. The 200 answer from the previous
  // send must not linger in status, body or headers.
  ASSERT_TRUE(request->open("GET", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/"));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_TRUE(request->response_body().empty());
  EXPECT_TRUE(request->get_all_response_headers().empty());
}

// A body of exactly kMaxResponseBytes is accepted. One byte more fails the whole request and
// leaves status 0 and an empty body, not a truncated one.
TEST_F(RequestObjectTest, BodyBeyondTheLimitFailsTheRequest) {
  server.handle("GET", "/limit", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(RequestObject::kMaxResponseBytes, 'x'), "text/plain");
  });
  server.handle("GET", "/over", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(RequestObject::kMaxResponseBytes + 1, 'x'), "text/plain");
  });
  ASSERT_TRUE(request->open("GET", server.url("/limit")));
  ASSERT_TRUE(request->send());
  EXPECT_EQ(request->response_body().size(), RequestObject::kMaxResponseBytes);
  ASSERT_TRUE(request->open("GET", server.url("/over")));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_TRUE(request->response_body().empty());
}

TEST_F(RequestObjectTest, ProxyHeadersNeverGoToTheServer) {
  ASSERT_TRUE(request->open("GET", server.url("/")));
  // set_request_header accepts the header and returns true, yet the header never reaches the
  // server.
  ASSERT_TRUE(request->set_request_header("Proxy-Authorization", "Basic eDp5"));
  ASSERT_TRUE(request->send());
  EXPECT_FALSE(server.last().has("Proxy-Authorization"));
}

TEST_F(RequestObjectTest, PostWithoutBodySendsZeroLengthAndNoTypeOfItsOwn) {
  // With no body, the request carries Content-Length 0 and adds neither a Content-Type nor an
  // Expect header.
  ASSERT_TRUE(request->open("POST", server.url("/p")));
  ASSERT_TRUE(request->send());
  const auto r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_FALSE(r.has("Content-Type"));
  EXPECT_FALSE(r.has("Expect"));
}

TEST_F(RequestObjectTest, PostRedirectedBy302BecomesGet) {
  // After the 302, the second request to the server is a GET to "/done" with no repeat of the
  // POST; server.count() is 2.
  server.handle("POST", "/form", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/done"); });
  ASSERT_TRUE(request->open("POST", server.url("/form")));
  ASSERT_TRUE(request->send(Text("a=1")));
  ASSERT_EQ(server.count(), 2u);
  EXPECT_EQ(server.last().method, "GET");
  EXPECT_EQ(server.last().path, "/done");
}

// A request with a body (a login form: account, password digest, captcha) never
// follows a redirect to another origin; another port is another origin. The
// redirect is the answer and the other host receives nothing at all.
class CrossOriginRedirect : public ::testing::TestWithParam<int> {};

// The parameter is the redirect status. The site answers with a Location on the other server,
// which has the same host but a different port.
TEST_P(CrossOriginRedirect, TheBodyNeverReachesTheOtherHost) {
  TestServer site;
  TestServer other;
  ASSERT_TRUE(site.ok() && other.ok());
  const int code = GetParam();
  const std::string target = other.url("/catch");
  // "*" makes the handler answer any method.
  site.handle("*", "/login", [code, target](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    res.set_header("Location", target);
  });
  auto request = RequestObject::create();
  ASSERT_TRUE(request->open("POST", site.url("/login")));
  ASSERT_TRUE(request->send(Text("account=a&pwd=0cc175b9c0f1b6a8&captcha=1234")));
  // The other server must see no request at all. If it did, the message prints the body it got.
  EXPECT_EQ(other.count(), 0u) << "body sent on to: " << other.last().body;
  // The redirect itself becomes the answer: its status and its Location header are what the caller
  // reads.
  EXPECT_EQ(request->status(), code);
  EXPECT_NE(request->get_all_response_headers().find("Location: " + target + "\r\n"), Text::npos);
}

// Every redirect status is covered, including 307 and 308, which would otherwise keep the method
// and body.
INSTANTIATE_TEST_SUITE_P(Statuses, CrossOriginRedirect, ::testing::Values(301, 302, 303, 307, 308));

// A GET, which has no body, is followed across origins. A POST that gets a 307 within the same
// origin keeps its method and body.
TEST_F(RequestObjectTest, RedirectsWithoutABodyOrWithinTheOriginAreFollowed) {
  TestServer other;
  ASSERT_TRUE(other.ok());
  const std::string target = other.url("/moved");
  server.handle("*", "/away", [target](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
    res.set_content("moved", "text/plain");
  });
  server.handle("*", "/here", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/kept");
    res.set_content("moved", "text/plain");
  });
  ASSERT_TRUE(request->open("GET", server.url("/away")));
  ASSERT_TRUE(request->send());
  EXPECT_EQ(request->status(), 200);
  ASSERT_EQ(other.count(), 1u);
  EXPECT_EQ(other.last().method, "GET");
  // Within the origin a 307 keeps the method and the body.
  ASSERT_TRUE(request->open("POST", server.url("/here")));
  ASSERT_TRUE(request->send(Text("a=1")));
  EXPECT_EQ(request->status(), 200);
  EXPECT_EQ(server.last().path, "/kept");
  EXPECT_EQ(server.last().method, "POST");
  EXPECT_EQ(server.last().body, "a=1");
  request.reset();  // its kept connection to `other` would hold that server's stop
}

TEST_F(RequestObjectTest, OnlyHttpAndHttpsAndNoDowngradeOnRedirect) {
  // The file scheme is accepted by open but refused by send.
  ASSERT_TRUE(request->open("GET", "file:///etc/hostname"));
  EXPECT_FALSE(request->send());

  const auto& certs = test::test_certificates();
  ASSERT_FALSE(certs.ca_file.empty());
  // For this scope, the environment variable points certificate checks at the test CA, so the
  // HTTPS test server is accepted.
  test::ScopedEnv env("REWRITE_DESK_CA_FILE", certs.ca_file);
  TestServer secure(certs.server_cert, certs.server_key);
  ASSERT_TRUE(secure.ok());
  const std::string plain_url = server.url("/plain");
  secure.handle("GET", "/up",
                [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.url("/ok")); });
  secure.handle("GET", "/down",
                [plain_url](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_url); });

  ASSERT_TRUE(request->open("GET", secure.url("/up")));
  EXPECT_TRUE(request->send());
  EXPECT_EQ(request->status(), 200);
  // A redirect from https to plain http fails the send with status 0. The plain server's count of
  // 0 shows it was never contacted.
  ASSERT_TRUE(request->open("GET", secure.url("/down")));
  EXPECT_FALSE(request->send());
  EXPECT_EQ(request->status(), 0);
  EXPECT_EQ(server.count(), 0u);
}

using test::elapsed_ms;
using test::HostileCase;
using test::HostileServer;
using namespace std::chrono_literals;

// Each parameter pairs a display name with a server behaviour.
class HostileAnswer : public ::testing::TestWithParam<HostileCase> {};

// Whatever the server sends, a send ends as one without an answer, within the
// object's deadline, and memory stays bounded (an answer is never kept past its
// limit). The time-outs are long and the deadline short: only the deadline or a
// size limit can end these.
TEST_P(HostileAnswer, FailsTheSendWithinTheDeadlineAndBoundedMemory) {
  HostileServer server(GetParam().behaviour);
  ASSERT_TRUE(server.ok());
  auto request = RequestObject::create();
  ASSERT_TRUE(request);
  // Time-outs of 60 s against a 1.5 s deadline, so a time-out cannot be what ends the send.
  request->set_timeouts(60000, 60000, 60000, 60000);
  request->set_deadline(1500);
  ASSERT_TRUE(request->open("GET", server.url("/")));
  // Peak memory is measured from here, so only the send's own growth counts.
  const test::PeakMemory memory;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request->send());
  const long ms = elapsed_ms(start);
  EXPECT_EQ(request->status(), 0);
  EXPECT_TRUE(request->response_body().empty());
  EXPECT_TRUE(request->get_all_response_headers().empty());
  // 8000 ms leaves a wide margin over the 1500 ms deadline on slow machines.
  EXPECT_LT(ms, 8000) << "the deadline did not end the send";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizer builds add their own memory overhead, so the bound is checked only without them.
  EXPECT_LT(memory.growth_mb(), 64);
#endif
  std::printf("%s: %ld ms, peak memory +%ld MB\n", GetParam().name, ms, memory.growth_mb());
}

// Six behaviours. 1ull << 30 is a body of 1 GiB, either announced up front or, with false, not
// announced. The last argument names each instance by its case name.
INSTANTIATE_TEST_SUITE_P(Table, HostileAnswer,
                         ::testing::Values(HostileCase{"EndlessChunked", HostileServer::endless_chunked()},
                                           HostileCase{"EndlessHeaders", HostileServer::endless_headers()},
                                           HostileCase{"HugeAnnounced", HostileServer::huge_body(1ull << 30)},
                                           HostileCase{"HugeUnannounced", HostileServer::huge_body(1ull << 30, false)},
                                           HostileCase{"DrippedHeaders", HostileServer::drip_headers(50ms)},
                                           HostileCase{"DrippedBody", HostileServer::drip_body(50ms, false)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestObjectDeadline, DefaultAndSetValues) {
  auto request = RequestObject::create();
  ASSERT_TRUE(request);
  // A new object starts at the default deadline. A set value reads back as given, and 0 falls back
  // to the default.
  EXPECT_EQ(request->deadline_ms(), RequestObject::kDefaultDeadlineMs);
  request->set_deadline(2500);
  EXPECT_EQ(request->deadline_ms(), 2500);
  request->set_deadline(0);  // keeps no "no deadline" at all
  EXPECT_EQ(request->deadline_ms(), RequestObject::kDefaultDeadlineMs);
}

// The connection phase ends at its limit however long the time-outs: against a
// host that never completes the connect, and against a TLS peer that never
// completes the handshake. (The limit is shortened from its 15 s for the test.)
TEST(RequestObjectDeadline, TheConnectionPhaseEndsAtItsLimit) {
  // For this scope, the connection phase is cut to 700 ms, while the time-outs and deadline below
  // stay at 60 s.
  test::ScopedDeadlines shorter(net::Deadlines{.connection_phase_ms = 700});
  test::UnansweredPort unanswered;
  ASSERT_GT(unanswered.port(), 0);
  // This server accepts the connection and then stays silent for 10 s, so the TLS handshake never
  // completes.
  HostileServer silent_tls([](HostileServer::Link& link, const std::string&) { link.pause(10s); });
  ASSERT_TRUE(silent_tls.ok());
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(unanswered.port()) + "/",
                                 "https://127.0.0.1:" + std::to_string(silent_tls.port()) + "/"}) {
    auto request = RequestObject::create();
    ASSERT_TRUE(request);
    request->set_timeouts(60000, 60000, 60000, 60000);
    request->set_deadline(60000);
    ASSERT_TRUE(request->open("GET", url));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request->send()) << url;
    const long ms = elapsed_ms(start);
    // The lower bound of 500 ms shows the failure came from the 700 ms phase limit, not from a
    // quick refusal. The upper bound of 5000 ms shows the limit was enforced.
    EXPECT_GE(ms, 500) << url << ": ended before the limit, so the test shows nothing";
    EXPECT_LT(ms, 5000) << url << ": the connection phase outlived its limit";
    EXPECT_EQ(request->status(), 0);
  }
}

}  // namespace
}  // namespace rd
