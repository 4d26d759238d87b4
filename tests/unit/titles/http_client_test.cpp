// SPDX-License-Identifier: MIT
// HttpClient: URLs, connections, sends and retries, responses, redirects, TLS.
#include "titles/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "loopback.h"
#include "platform/http_session.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace rd {
namespace {

using test::TestServer;

// Answers with the request target as the server saw it, path and query, so a test can compare it
// with what open built.
void echo_target(const httplib::Request& req, httplib::Response& res) { res.set_content(req.target, "text/plain"); }

// Copies the bytes one for one into a string for comparison.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(HttpClient, UrlCompletion) {
  TestServer server;
  server.handle("*", "/path", echo_target);
  server.handle("*", "/", echo_target);
  const std::string hp = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string current_url;
    int scheme;
    std::string target;  // what the server sees; empty: not sent
  };
  // Cases with an empty target are only opened: the https one would meet a plain server, and a.b
  // is not the test server.
  const Case cases[] = {
      {hp + "/path?q=1", "http://" + hp + "/path?q=1", 1, "/path?q=1"},
      {"HtTp://" + hp, "HtTp://" + hp, 1, "/"},
      {"http://" + hp + "?only=query", "http://" + hp + "?only=query", 1, "/?only=query"},
      {"HTTPS://" + hp + "/x", "HTTPS://" + hp + "/x", 2, ""},
      {"a.b", "http://a.b", 1, ""},
      // Shorter than 8 bytes: "http://" goes in front even when it is there already.
      {"http://", "http://http://", 1, ""},
  };
  HttpClient client;
  for (const auto& c : cases) {
    ASSERT_TRUE(client.open("GET", c.url)) << c.url;
    EXPECT_EQ(client.current_url(), c.current_url);
    EXPECT_EQ(client.current_scheme(), c.scheme) << c.url;
    if (c.target.empty()) continue;
    ASSERT_TRUE(client.send_text()) << c.url;
    EXPECT_EQ(client.response_text(), c.target) << c.url;
  }
  // A URL the platform cannot split: false, only current_url changes.
  ASSERT_TRUE(client.open("GET", hp + "/path?q=1"));
  ASSERT_TRUE(client.send_text());
  EXPECT_FALSE(client.open("GET", "http://host:99999/"));
  EXPECT_EQ(client.current_url(), "http://host:99999/");
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "/path?q=1");
}

// An empty method sends GET, and the method name is matched without regard to case.
TEST(HttpClient, MethodAndIsPost) {
  TestServer server;
  const std::string url = server.url("/m");
  HttpClient client;
  ASSERT_TRUE(client.open("", url));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(server.last().method, "GET");
  EXPECT_FALSE(client.is_post());

  ASSERT_TRUE(client.open("post", url));
  EXPECT_TRUE(client.is_post());
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(server.last().method, "POST");

  // Without auto headers is_post keeps what it was; an empty method never changes it.
  client.set_auto_headers(false);
  ASSERT_TRUE(client.open("get", url));
  // With auto headers off, is_post still reports the POST of the previous open, though this
  // request goes out as GET.
  EXPECT_TRUE(client.is_post());
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(server.last().method, "GET");
  client.set_auto_headers(true);
  ASSERT_TRUE(client.open("", url));
  EXPECT_TRUE(client.is_post());
}

// The client holds one connection and reuses it only when host and port equal those of the
// previous request; any other target replaces it.
TEST(HttpClient, ReusesTheConnectionForTheSameHostAndPort) {
  TestServer first, second;
  std::mutex mutex;
  std::vector<std::pair<int, int>> seen;  // (server, client port)
  for (auto* s : {&first, &second}) {
    // The servers keep connections alive, so a new client port can only mean the client opened a
    // new connection.
    test::keep_connections(*s);
    const int id = s == &first ? 1 : 2;
    s->handle("GET", "/", [&, id](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      // remote_port is the client's side of the TCP connection; equal ports mean the same
      // connection was reused.
      seen.emplace_back(id, req.remote_port);
      res.set_content("x", "text/plain");
    });
  }
  HttpClient client;
  auto fetch = [&](const std::string& url) {
    ASSERT_TRUE(client.open("GET", url));
    ASSERT_TRUE(client.send_text());
    EXPECT_EQ(client.status_code(), 200);
  };
  fetch(first.url("/"));
  fetch(first.url("/"));
  fetch(second.url("/"));
  fetch(first.url("/"));  // the connection to the first port was replaced
  // The host is compared exactly: another spelling of the same server is another
  // connection.
  fetch("http://localhost:" + std::to_string(first.port()) + "/");
  fetch("http://LOCALHOST:" + std::to_string(first.port()) + "/");
  fetch("http://LOCALHOST:" + std::to_string(first.port()) + "/");
  ASSERT_EQ(seen.size(), 7u);
  // Requests 0 and 1 went over one connection; request 3 needed a new one because request 2 went
  // to the second server.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[2].first, 2);
  EXPECT_NE(seen[3].second, seen[0].second);
  EXPECT_NE(seen[4].second, seen[3].second);
  EXPECT_NE(seen[5].second, seen[4].second);
  EXPECT_EQ(seen[6].second, seen[5].second);
  // connected_host keeps the spelling of the last URL.
  EXPECT_EQ(client.connected_host(), "LOCALHOST");
  EXPECT_EQ(client.connected_port(), first.port());
}

// The third argument of send_text is the number of retries, so 2 allows three attempts; only a
// failure to connect or a connection that breaks is retried.
TEST(HttpClient, RetriesOnlyWhenTheConnectionFailsOrBreaks) {
  HttpClient client;
  // Nothing listens (12029): three attempts with retries 2.
  auto before = http::statistics().exchanges;
  ASSERT_TRUE(client.open("GET", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/"));
  EXPECT_FALSE(client.send_text(Text(), true, 2));
  EXPECT_EQ(http::statistics().exchanges - before, 3u);
  // A failed send leaves status and content length at 0, as after open.
  EXPECT_EQ(client.status_code(), 0);
  EXPECT_EQ(client.content_length(), 0);

  // The server drops every connection (12030): three attempts, three connections.
  test::FixedReplyServer dropper("");
  ASSERT_TRUE(client.open("GET", dropper.url("/")));
  EXPECT_FALSE(client.send_text(Text(), true, 2));
  // Each attempt opened a new connection, since the dropped one cannot be reused.
  EXPECT_EQ(dropper.connections(), 3);

  // Any other error is not retried: a TLS handshake with a plain server (12175).
  TestServer plain;
  before = http::statistics().exchanges;
  ASSERT_TRUE(client.open("GET", "https://127.0.0.1:" + std::to_string(plain.port()) + "/"));
  EXPECT_FALSE(client.send_text(Text(), true, 2));
  // One exchange only: the failed TLS handshake ended the send without a retry.
  EXPECT_EQ(http::statistics().exchanges - before, 1u);
  EXPECT_EQ(client.status_code(), 0);
}

// content_length is 0 after open and, after a send, the announced length, or -1 where the table
// expects none, as for the empty and chunked bodies.
TEST(HttpClient, ContentLengthRules) {
  TestServer server;
  server.handle("GET", "/empty",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.handle("GET", "/sized",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("12345", "text/plain"); });
  server.handle("GET", "/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      sink.write("def", 3);
      sink.done();
      return true;
    });
  });
  // Only a line named Content-Length counts, not one whose name merely ends so.
  server.handle("GET", "/odd", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("A-Content-Length", "n/a");
    res.set_content("odd body", "text/plain");
  });
  struct Case {
    const char* path;
    int content_length;
    const char* body;
  };
  const Case cases[] = {
      {"/empty", -1, ""}, {"/sized", 5, "12345"}, {"/chunked", -1, "abcdef"}, {"/odd", 8, "odd body"}};
  HttpClient client;
  for (const auto& c : cases) {
    ASSERT_TRUE(client.open("GET", server.url(c.path)));
    EXPECT_EQ(client.content_length(), 0);
    ASSERT_TRUE(client.send_text());
    EXPECT_EQ(client.content_length(), c.content_length) << c.path;
    EXPECT_EQ(client.status_code(), 200);
    EXPECT_EQ(client.response_text(), c.body) << c.path;
    // Reading again gives the same body, so reading does not use up the buffer.
    EXPECT_EQ(client.response_text(), c.body) << c.path << " (second read)";
  }

  // Without any length the body runs to the end of the connection.
  test::FixedReplyServer closing("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end");
  ASSERT_TRUE(client.open("GET", closing.url("/")));
  ASSERT_TRUE(client.send_text());
  // -1, as for the chunked body.
  EXPECT_EQ(client.content_length(), -1);
  EXPECT_EQ(client.response_text(), "to the end");

  // A Content-Length that is no number breaks the message framing: the platform
  // layer refuses the answer as an invalid server response.
  test::FixedReplyServer broken("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nbody");
  ASSERT_TRUE(client.open("GET", broken.url("/")));
  EXPECT_FALSE(client.send_text());
  // last_error is read from the platform layer after the failed send.
  EXPECT_EQ(http::last_error(), http::kErrorInvalidServerResponse);
  EXPECT_EQ(client.status_code(), 0);
}

// body_capacity starts at 10240; an announced length sizes the buffer exactly, and a body sent
// without a length grows it to at most 10240 bytes past its size.
TEST(HttpClient, ResponseBufferGrowth) {
  std::string big(3 * 1048576 + 17, '\0');
  // A repeating but shifting pattern so a misplaced chunk shows up: byte 0 is 'a', byte 1 'h',
  // byte 4 'c' since 28 % 26 is 2.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  const std::string medium = big.substr(0, 700000);
  // 1572864 bytes is 1.5 MiB, served chunked below so no length is announced.
  const std::string unannounced = big.substr(0, 1572864);
  TestServer server;
  server.handle("GET", "/big",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  server.handle("GET", "/medium",
                [&](const httplib::Request&, httplib::Response& res) { res.set_content(medium, "text/plain"); });
  server.handle("GET", "/unannounced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // httplib passes the bytes sent so far as offset; with 64 KiB pieces the 1.5 MiB body goes
      // in 24 full pieces, and done follows the last one, sent at offset 1507328.
      const std::size_t n = std::min<std::size_t>(65536, unannounced.size() - offset);
      sink.write(unannounced.data() + offset, n);
      if (offset + n == unannounced.size()) sink.done();
      return true;
    });
  });
  HttpClient client;
  // Before any send the buffer has its default size.
  EXPECT_EQ(client.body_capacity(), 10240);
  // The growth rule for bodies past 1 MiB needs the session to take them.
  ASSERT_TRUE(client.set_option(0, static_cast<int>(http::kOptionMaxResponseBytes), 4 * 1048576, 4));

  ASSERT_TRUE(client.open("GET", server.url("/medium")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(str(client.response_bytes()), medium);
  EXPECT_EQ(client.body_capacity(), 700000);  // an announced length up to 1 MiB, exactly

  ASSERT_TRUE(client.open("GET", server.url("/big")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.content_length(), static_cast<int>(big.size()));
  const Bytes body = client.response_bytes();
  ASSERT_EQ(body.size(), big.size());
  EXPECT_TRUE(str(body) == big);
  // The 3 MiB body announced 3145745 bytes and the buffer took exactly that.
  EXPECT_EQ(client.body_capacity(), static_cast<int>(big.size()));
  EXPECT_EQ(client.response_bytes().size(), big.size());  // served from the buffer

  ASSERT_TRUE(client.open("GET", server.url("/unannounced")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.content_length(), -1);
  EXPECT_TRUE(str(client.response_bytes()) == unannounced);
  EXPECT_GE(client.body_capacity(), static_cast<int>(unannounced.size()));
  // Growth without an announced length may overshoot, but by no more than the default size.
  EXPECT_LE(client.body_capacity(), static_cast<int>(unannounced.size()) + 10240);
}

// Status and headers are 0 and empty until a send completes; header lookup ignores case and drops
// leading spaces of the value.
TEST(HttpClient, StatusAndResponseText) {
  TestServer server;
  server.handle("GET", "/zh", [](const httplib::Request&, httplib::Response& res) {
    res.status = 203;
    res.set_header("X-Thing", "  spaced value");
    res.set_content("\xE4\xB8\xAD\xE6\x96\x87 ok", "text/plain; charset=utf-8");  // 中文 in UTF-8
  });
  int counter = 0;
  server.handle("GET", "/count", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::to_string(++counter), "text/plain");
  });
  HttpClient client;
  EXPECT_EQ(client.status_code(), 0);
  EXPECT_EQ(client.status_text(), "");
  ASSERT_TRUE(client.open("GET", server.url("/zh")));
  EXPECT_EQ(client.status_code(), 0);  // opened, not sent
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 203);
  // status_text is the reason phrase from the status line.
  EXPECT_EQ(client.status_text(), "Non-Authoritative Information");
  EXPECT_EQ(client.response_header("x-thing"), "spaced value");
  EXPECT_EQ(client.response_header("X-Missing"), "");
  // response_headers starts with the raw status line, protocol first.
  EXPECT_EQ(client.response_headers().substr(0, 13), "HTTP/1.1 203 ");
  EXPECT_EQ(client.response_text_from_utf8(), "\xD6\xD0\xCE\xC4 ok");  // 中文 in code page 936

  // Sending the same request again gives the new answer, not the buffered one.
  ASSERT_TRUE(client.open("GET", server.url("/count")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_text(), "1");
  // send_text without a new open repeats the exchange: the counter handler answers 1, then 2.
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_text(), "2");
}

// Each hop /hop/N answers 302 to /hop/N+1 and sets hN=N, up to `last`, which answers 200.
void serve_chain(TestServer& server, int last) {
  for (int n = 1; n <= last; ++n) {
    server.handle("GET", "/hop/" + std::to_string(n), [n, last](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "h" + std::to_string(n) + "=" + std::to_string(n) + "; Path=/");
      // The last hop sets its cookie too but answers 200 with "end" instead of a redirect.
      if (n >= last) {
        res.set_content("end", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n + 1));
    });
  }
}

// Cookie header of each recorded request in order, empty where none was sent.
std::vector<std::string> cookies_seen(const TestServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request.header("Cookie"));
  return out;
}

// In cookie mode 1 the client follows redirects itself, sending its own store on every hop, and
// stops after 20 per send; redirect_count is back to 0 afterwards.
TEST(HttpClient, CookieModeOneFollowsAtMostTwentyRedirects) {
  TestServer server;
  serve_chain(server, 26);
  HttpClient client;
  // Without an argument set_cookie_mode selects mode 1.
  client.set_cookie_mode();
  EXPECT_EQ(client.cookie_mode(), 1);
  ASSERT_TRUE(client.open("GET", server.url("/hop/1")));
  ASSERT_TRUE(client.send_text());
  // 20 redirects followed: the answer of hop 21, with the 21st Location, is the result.
  EXPECT_EQ(client.status_code(), 302);
  EXPECT_EQ(client.location(), "/hop/22");
  EXPECT_EQ(client.redirect_count(), 0);
  EXPECT_EQ(client.current_url(), server.url("/hop/21"));
  const auto seen = cookies_seen(server);
  // 21 requests: the first one and the 20 redirects followed.
  ASSERT_EQ(seen.size(), 21u);
  Text expected_store;
  // The store holds h1 through h21, since hop 21's cookie is taken from the answer even though its
  // redirect is not followed.
  for (int n = 1; n <= 21; ++n) expected_store += (n > 1 ? "; h" : "h") + std::to_string(n) + "=" + std::to_string(n);
  EXPECT_EQ(client.stored_cookies(), expected_store);
  // Every hop carried the cookies of the hops before it.
  EXPECT_EQ(seen[0], "");
  EXPECT_EQ(seen[1], "h1=1");
  // The last request carried everything up to h20, the part of the store before "; h21".
  EXPECT_EQ(seen[20], expected_store.substr(0, expected_store.find("; h21")));

  // The next chain again has its 20 redirects.
  server.clear();
  ASSERT_TRUE(client.open("GET", server.url("/hop/10")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "end");
  // Hops 10 to 26 are 17 requests and 16 redirects, within the limit, so this chain reaches 200.
  EXPECT_EQ(server.count(), 17u);
  EXPECT_EQ(client.redirect_count(), 0);
}

// In mode 0 the platform follows redirects and sends the session's own cookies;
// allow_redirects(false) stops following in both modes.
TEST(HttpClient, RedirectsInModeZeroAndWhenDisabled) {
  TestServer server;
  serve_chain(server, 5);
  HttpClient client;
  ASSERT_TRUE(client.open("GET", server.url("/hop/1")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);  // the platform followed them
  EXPECT_EQ(client.response_text(), "end");
  const std::string last_cookies = server.last().header("Cookie");
  for (const char* cookie : {"h1=1", "h2=2", "h3=3", "h4=4"})  // the session's own cookies
    EXPECT_NE(last_cookies.find(cookie), std::string::npos) << last_cookies;

  client.allow_redirects(false);
  EXPECT_TRUE(client.redirects_disabled());
  ASSERT_TRUE(client.open("GET", server.url("/hop/1")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 302);
  client.set_cookie_mode(1);
  ASSERT_TRUE(client.open("GET", server.url("/hop/1")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 302);  // mode 1 follows nothing either
  client.allow_redirects();
  EXPECT_FALSE(client.redirects_disabled());
  client.set_cookie_mode(5);
  // Modes other than 0 and 1 give mode 0, as 5 and -1 show.
  EXPECT_EQ(client.cookie_mode(), 0);
  client.set_cookie_mode(-1);
  EXPECT_EQ(client.cookie_mode(), 0);
}

// location() gives the header as sent; location(true) resolves it against the current URL: a
// relative name replaces the last path segment, an absolute path keeps scheme, host and port, a
// full URL is kept as written, and ../ is not collapsed.
TEST(HttpClient, LocationResolution) {
  TestServer server;
  server.handle("GET", "/a/b.html", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", req.get_header_value("X-Location"));
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* location;
    std::string resolved;
  };
  const Case cases[] = {
      {"next.html", base + "/a/next.html"},   {"/x", base + "/x"},  // the port is always written
      {"https://other/y", "https://other/y"}, {"HTTP://Other/z", "HTTP://Other/z"},
      {"../up", base + "/a/../up"},
  };
  HttpClient client;
  client.allow_redirects(false);
  for (const auto& c : cases) {
    ASSERT_TRUE(client.open("GET", server.url("/a/b.html")));
    // The handler answers with whatever X-Location carries, so one route serves every case.
    ASSERT_TRUE(client.set_header("X-Location", c.location));
    ASSERT_TRUE(client.send_text());
    EXPECT_EQ(client.location(), c.location);
    EXPECT_EQ(client.location(true), c.resolved) << c.location;
  }
  ASSERT_TRUE(client.open("GET", server.url("/plain")));
  ASSERT_TRUE(client.send_text());
  // Without a Location header the resolved form is empty as well.
  EXPECT_EQ(client.location(true), "");
}

// close frees the session so later opens, sends and set_timeouts fail while cookie store and mode
// remain; reset builds a new session with the given user agent and clears store, mode and buffer.
TEST(HttpClient, CloseAndReset) {
  TestServer server;
  HttpClient client;
  client.set_cookie_mode(1);
  client.stored_cookies("a=1");
  ASSERT_TRUE(client.open("GET", server.url("/")));
  client.close();
  EXPECT_EQ(client.raw_session_handle(), nullptr);
  EXPECT_FALSE(client.open("GET", server.url("/")));
  EXPECT_FALSE(client.send_text());
  EXPECT_FALSE(client.set_timeouts());
  EXPECT_EQ(client.stored_cookies(), "a=1");  // the cookie store outlives close
  EXPECT_EQ(client.cookie_mode(), 1);

  client.reset("Agent/2");
  EXPECT_EQ(client.stored_cookies(), "");
  EXPECT_EQ(client.cookie_mode(), 0);
  EXPECT_EQ(client.body_capacity(), 10240);
  ASSERT_TRUE(client.open("GET", server.url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_text(), "ok");
  EXPECT_EQ(server.last().header("User-Agent"), "Agent/2");
  // After reset set_timeouts works again, since a session exists.
  EXPECT_TRUE(client.set_timeouts(std::nullopt, 2000));
}

// The shared test certificates: a test CA, a server certificate it issued for
// 127.0.0.1, and one it issued for another host name.
class TlsServer : public ::testing::Test {
 protected:
  // The CA file is kept rather than installed, so each test chooses through REWRITE_DESK_CA_FILE
  // whether the test CA is trusted.
  void SetUp() override {
    const auto& certs = test::test_certificates();
    ASSERT_FALSE(certs.ca_file.empty());
    ca_file_ = certs.ca_file;
    server_ = std::make_unique<TestServer>(certs.server_cert, certs.server_key);
    wrong_host_ = std::make_unique<TestServer>(certs.wrong_host_cert, certs.wrong_host_key);
    ASSERT_TRUE(server_->ok());
    server_->handle("GET", "/",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  }

  std::string ca_file_;
  std::unique_ptr<TestServer> server_, wrong_host_;
};

TEST_F(TlsServer, CertificatesAreVerifiedAndTheChecksCannotBeSwitchedOff) {
  // Unsetting the variable leaves the test CA untrusted for this test.
  test::ScopedEnv no_ca("REWRITE_DESK_CA_FILE", std::nullopt);
  HttpClient client;
  // The once-flag starts off.
  EXPECT_FALSE(client.ignore_certificate_errors_once());
  // Not even the first request after construction ignores certificate errors.
  ASSERT_TRUE(client.open("GET", server_->url("/")));
  EXPECT_FALSE(client.send_text());  // issued by a CA nobody trusts here
  EXPECT_EQ(http::last_error(), http::kErrorSecureFailure);
  EXPECT_EQ(client.status_code(), 0);

  // The raw option's ignore bits are refused, each alone and all together, and the
  // request stays checked.
  for (const std::uint32_t flags : {0x3300u, 0x0100u, 0x0200u, 0x1000u, 0x2000u}) {
    ASSERT_TRUE(client.open("GET", server_->url("/")));
    // Each refused set_option leaves the request as it was, so the send still fails the
    // certificate check.
    EXPECT_FALSE(client.set_option(2, static_cast<int>(http::kOptionSecurityFlags), flags, 4)) << flags;
    EXPECT_FALSE(client.send_text()) << flags;
    EXPECT_EQ(http::last_error(), http::kErrorSecureFailure) << flags;
  }
  ASSERT_TRUE(client.open("GET", server_->url("/")));
  EXPECT_TRUE(client.set_option(2, static_cast<int>(http::kOptionSecurityFlags), 0, 4));  // nothing relaxed

  // The once-flag cannot be set either.
  EXPECT_FALSE(client.set_ignore_certificate_errors_once(true));
  EXPECT_FALSE(client.ignore_certificate_errors_once());
  // Clearing the flag is accepted since it relaxes nothing.
  EXPECT_TRUE(client.set_ignore_certificate_errors_once(false));
  ASSERT_TRUE(client.open("GET", server_->url("/")));
  EXPECT_FALSE(client.send_text());
  EXPECT_EQ(client.status_code(), 0);

  // reset does not turn the once-flag on either.
  client.reset();
  EXPECT_FALSE(client.ignore_certificate_errors_once());
  ASSERT_TRUE(client.open("GET", server_->url("/")));
  EXPECT_FALSE(client.send_text());
}

TEST_F(TlsServer, TheConfiguredCaIsTrustedAndTheHostChecked) {
  test::ScopedEnv ca("REWRITE_DESK_CA_FILE", ca_file_);
  HttpClient client;
  ASSERT_TRUE(client.open("GET", server_->url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "secure");
  EXPECT_EQ(client.current_scheme(), 2);

  // A trusted certificate for another name is refused, and the name check cannot be
  // switched off.
  ASSERT_TRUE(client.open("GET", wrong_host_->url("/")));
  EXPECT_FALSE(client.send_text());
  EXPECT_EQ(http::last_error(), http::kErrorSecureFailure);
  ASSERT_TRUE(client.open("GET", wrong_host_->url("/")));
  // The flag to ignore a name mismatch is refused like the other relaxing bits, and the send still
  // fails.
  EXPECT_FALSE(client.set_option(2, static_cast<int>(http::kOptionSecurityFlags), http::kSecurityIgnoreCnInvalid, 4));
  EXPECT_FALSE(client.send_text());
  EXPECT_EQ(http::last_error(), http::kErrorSecureFailure);
  EXPECT_EQ(client.status_code(), 0);
}

}  // namespace
}  // namespace rd
