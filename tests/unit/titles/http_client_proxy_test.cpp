// SPDX-License-Identifier: MIT
// HttpClient: proxy, credentials, raw options and the retrying get / post_text /
// post_bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/http_session.h"
#include "support/test_server.h"
#include "support/tinyproxy.h"
#include "titles/http_client.h"

namespace rd {
namespace {

using test::TestServer;

// Each test gets a tinyproxy that demands user and secret, and a test server whose "/" handler
// counts hits, so a test can tell a request that reached the server from one the proxy stopped.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body too, so machines without tinyproxy report a skip
    // rather than a failure.
    if (!test::Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy not installed";
    proxy_ = std::make_unique<test::Tinyproxy>("user", "secret");
    ASSERT_TRUE(proxy_->running());
    // The proxy answers 407 itself without credentials, so a 200 with a hit on the
    // server shows the request went through with them.
    server_.handle("GET", "/", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("served", "text/plain");
    });
  }

  std::unique_ptr<test::Tinyproxy> proxy_;
  test::TestServer server_;
  // Atomic because the server's handler may bump it on another thread while the test body reads
  // it.
  std::atomic<int> hits_{0};
};

// Credentials given before open are held as pending, survive the open, and are used and dropped by
// the next send.
TEST_F(ProxyTest, CredentialsSetBeforeOpenWaitForTheNextSend) {
  HttpClient client;
  ASSERT_TRUE(client.set_proxy(proxy_->address(), "user", "secret"));
  EXPECT_TRUE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  EXPECT_TRUE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.send_text());
  EXPECT_FALSE(client.proxy_credentials_pending());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "served");
  EXPECT_EQ(hits_, 1);

  // They belonged to that request: the next one is refused by the proxy.
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  ASSERT_TRUE(client.send_text());
  // The refusal is still a completed exchange: send_text returns true and only the status shows
  // the 407.
  EXPECT_EQ(client.status_code(), 407);

  // With a request open they are set on it at once.
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  // set_proxy after open applies the credentials to the open request at once, so nothing is left
  // pending.
  ASSERT_TRUE(client.set_proxy(proxy_->address(), "user", "secret"));
  EXPECT_FALSE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);

  // Wrong ones are refused too (tinyproxy answers them with 401).
  const int hits = hits_;
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  ASSERT_TRUE(client.set_proxy(proxy_->address(), "user", "wrong"));
  ASSERT_TRUE(client.send_text());
  EXPECT_NE(client.status_code(), 200);
  // An unchanged hit count shows the proxy answered itself and the request never reached the
  // server.
  EXPECT_EQ(hits_, hits);
}

TEST_F(ProxyTest, GetThroughAProxyWithoutCredentialsKeepsGettingRefused) {
  HttpClient client;
  // get's fourth argument is the proxy; without credentials get returns false but still leaves the
  // proxy's 407 readable.
  EXPECT_FALSE(client.get(server_.url("/"), std::nullopt, std::nullopt, proxy_->address()));
  EXPECT_EQ(client.status_code(), 407);
  EXPECT_EQ(hits_, 0);

  // An empty server goes back to no proxy and ignores user and password: the
  // request goes straight to the server.
  ASSERT_TRUE(client.set_proxy("", "user", "secret"));
  // Clearing the proxy also drops any pending credentials.
  EXPECT_FALSE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.get(server_.url("/")));
  EXPECT_EQ(client.response_text(), "served");
  EXPECT_EQ(hits_, 1);
}

// set_credentials needs an open request and applies to that request only, so it must be called
// between open and send_text.
TEST(HttpClientRequests, SetCredentialsAnswersBasicAuth) {
  TestServer server;
  server.handle("GET", "/private", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Basic dXNlcjpwYXNz") {  // user:pass
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"test\"");
      return;
    }
    res.set_content("welcome", "text/plain");
  });
  HttpClient client;
  EXPECT_FALSE(client.set_credentials("user", "pass"));  // no request yet
  ASSERT_TRUE(client.open("GET", server.url("/private")));
  ASSERT_TRUE(client.send_text());
  // The refused set_credentials left nothing behind: the server's challenge comes back as a
  // completed send with status 401.
  EXPECT_EQ(client.status_code(), 401);
  ASSERT_TRUE(client.open("GET", server.url("/private")));
  ASSERT_TRUE(client.set_credentials("user", "pass"));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "welcome");
}

TEST(HttpClientRequests, SetOptionChoosesTheHandle) {
  TestServer server;
  server.handle("GET", "/r", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere"); });
  server.handle("GET", "/elsewhere",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  HttpClient client;
  // Handles 1 and 2 are refused before any open, while handle 0 can be set at once; an unknown
  // option number such as 9999 is refused.
  EXPECT_FALSE(client.set_option(2, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  EXPECT_FALSE(client.set_option(1, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  EXPECT_TRUE(client.set_option(0, static_cast<int>(http::kOptionReceiveTimeout), 5000, 4));
  EXPECT_FALSE(client.set_option(0, 9999, 1, 4));

  ASSERT_TRUE(client.open("GET", server.url("/r")));
  ASSERT_TRUE(client.set_option(2, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 302);
  ASSERT_TRUE(client.open("GET", server.url("/r")));
  // A new open starts a request without that option, so the same URL now follows the redirect.
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_text(), "moved");
  EXPECT_NE(client.raw_connection_handle(), nullptr);
  EXPECT_NE(client.raw_request_handle(), nullptr);
}

TEST(HttpClientRequests, RetryingGetAndPost) {
  TestServer server;
  std::atomic<int> gateway{0}, missing{0};
  server.handle("GET", "/gateway", [&](const httplib::Request&, httplib::Response& res) {
    ++gateway;
    res.status = 504;
  });
  server.handle("GET", "/missing", [&](const httplib::Request&, httplib::Response& res) {
    ++missing;
    res.status = 404;
  });
  server.handle("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/echo");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        req.method + "|" + req.get_header_value("Cookie") + "|" + req.get_header_value("X-Extra") + "|" + req.body,
        "text/plain");
  };
  server.handle("*", "/echo", echo);

  HttpClient client;
  // With no attempt count given, get tries five times on a 504, as the handler's counter shows.
  EXPECT_FALSE(client.get(server.url("/gateway")));
  EXPECT_EQ(gateway, 5);
  // The fifth argument is the attempt count; 0 makes get return false without touching the server.
  EXPECT_FALSE(client.get(server.url("/gateway"), std::nullopt, std::nullopt, std::nullopt, 0));
  EXPECT_EQ(gateway, 5);  // no attempt at all
  // A 404 is not retried: one attempt and false.
  EXPECT_FALSE(client.get(server.url("/missing")));
  EXPECT_EQ(missing, 1);

  // No status at all (nothing listens) is retried as well.
  const auto before = http::statistics().exchanges;
  EXPECT_FALSE(client.get("http://127.0.0.1:" + std::to_string(test::free_port()) + "/", std::nullopt, std::nullopt,
                          std::nullopt, 3));
  // statistics() counts exchanges across the platform layer, so the difference before and after
  // shows the three attempts against the closed port.
  EXPECT_EQ(http::statistics().exchanges - before, 3u);

  // The second argument becomes the Cookie header and the third a raw header line; the echo
  // handler answers method|Cookie|X-Extra|body.
  ASSERT_TRUE(client.get(server.url("/echo"), Text("c=1"), Text("X-Extra: yes")));
  EXPECT_EQ(client.response_text(), "GET|c=1|yes|");
  client.allow_redirects(false);
  // With redirects off, get returns true for the 301 itself and leaves it as the status.
  EXPECT_TRUE(client.get(server.url("/moved")));
  EXPECT_EQ(client.status_code(), 301);
  client.allow_redirects(true);

  ASSERT_TRUE(client.post_text(server.url("/echo"), "a=1&b=2", Text("c=2")));
  // post_text sends POST with the cookie and the form text as body; no extra header was given, so
  // that field is empty.
  EXPECT_EQ(client.response_text(), "POST|c=2||a=1&b=2");
  const Bytes bytes = {'x', 0, 'y'};
  ASSERT_TRUE(client.post_bytes(server.url("/echo"), bytes));
  // The length-taking string constructor keeps the NUL, so the check proves the body arrived byte
  // for byte.
  EXPECT_EQ(client.response_text(), std::string("POST|||x\0y", 10));
}

}  // namespace
}  // namespace rd
