// HttpClient: proxy, credentials, raw options and the retrying get / post_text /
// post_bytes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "loopback.h"
#include "platform/http_session.h"
#include "titles/http_client.h"

extern char** environ;

namespace rd {
namespace {

using test::LoopbackServer;

bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// tinyproxy in the foreground on a free loopback port, demanding Basic credentials.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& user, const std::string& password) {
    port_ = test::closed_port();
    const std::string config = dir_.path() + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                          << "LogLevel Critical\nBasicAuth " << user << " " << password << "\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = RD_TINYPROXY;
    char* argv[] = {program.data(), const_cast<char*>("-d"), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                    nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ && i < 500 && !port_accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Tinyproxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return pid_ > 0 && port_accepts(port_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  test::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(RD_TINYPROXY)) GTEST_SKIP() << "tinyproxy not installed";
    proxy_ = std::make_unique<Tinyproxy>("user", "secret");
    ASSERT_TRUE(proxy_->running());
    server_.http().Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      res.set_content(req.has_header("Via") ? "via proxy" : "direct", "text/plain");
    });
  }

  std::unique_ptr<Tinyproxy> proxy_;
  LoopbackServer server_;
  std::atomic<int> hits_{0};
};

TEST_F(ProxyTest, CredentialsSetBeforeOpenWaitForTheNextSend) {
  HttpClient client;
  ASSERT_TRUE(client.set_proxy(proxy_->address(), "user", "secret"));
  EXPECT_TRUE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  EXPECT_TRUE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.send_text());
  EXPECT_FALSE(client.proxy_credentials_pending());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "via proxy");

  // They belonged to that request: the next one is refused by the proxy.
  ASSERT_TRUE(client.open("GET", server_.url("/")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 407);

  // With a request open they are set on it at once.
  ASSERT_TRUE(client.open("GET", server_.url("/")));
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
  EXPECT_EQ(hits_, hits);
}

TEST_F(ProxyTest, GetThroughAProxyWithoutCredentialsKeepsGettingRefused) {
  HttpClient client;
  EXPECT_FALSE(client.get(server_.url("/"), std::nullopt, std::nullopt, proxy_->address()));
  EXPECT_EQ(client.status_code(), 407);
  EXPECT_EQ(hits_, 0);

  // An empty server goes back to no proxy and ignores user and password.
  ASSERT_TRUE(client.set_proxy("", "user", "secret"));
  EXPECT_FALSE(client.proxy_credentials_pending());
  ASSERT_TRUE(client.get(server_.url("/")));
  EXPECT_EQ(client.response_text(), "direct");
}

TEST(HttpClientRequests, SetCredentialsAnswersBasicAuth) {
  LoopbackServer server;
  server.http().Get("/private", [](const httplib::Request& req, httplib::Response& res) {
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
  EXPECT_EQ(client.status_code(), 401);
  ASSERT_TRUE(client.open("GET", server.url("/private")));
  ASSERT_TRUE(client.set_credentials("user", "pass"));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 200);
  EXPECT_EQ(client.response_text(), "welcome");
}

TEST(HttpClientRequests, SetOptionChoosesTheHandle) {
  LoopbackServer server;
  server.http().Get("/r", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere"); });
  server.http().Get("/elsewhere",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
  HttpClient client;
  EXPECT_FALSE(client.set_option(2, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  EXPECT_FALSE(client.set_option(1, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  EXPECT_TRUE(client.set_option(0, static_cast<int>(http::kOptionReceiveTimeout), 5000, 4));
  EXPECT_FALSE(client.set_option(0, 9999, 1, 4));

  ASSERT_TRUE(client.open("GET", server.url("/r")));
  ASSERT_TRUE(client.set_option(2, static_cast<int>(http::kOptionDisableFeature), http::kDisableRedirects, 4));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.status_code(), 302);
  ASSERT_TRUE(client.open("GET", server.url("/r")));
  ASSERT_TRUE(client.send_text());
  EXPECT_EQ(client.response_text(), "moved");
  EXPECT_NE(client.raw_connection_handle(), nullptr);
  EXPECT_NE(client.raw_request_handle(), nullptr);
}

TEST(HttpClientRequests, RetryingGetAndPost) {
  LoopbackServer server;
  std::atomic<int> gateway{0}, missing{0};
  server.http().Get("/gateway", [&](const httplib::Request&, httplib::Response& res) {
    ++gateway;
    res.status = 504;
  });
  server.http().Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
    ++missing;
    res.status = 404;
  });
  server.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/echo");
  });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "|" + req.get_header_value("Cookie") + "|" + req.get_header_value("X-Extra") + "|" +
                        req.body,
                    "text/plain");
  };
  server.http().Get("/echo", echo);
  server.http().Post("/echo", echo);

  HttpClient client;
  EXPECT_FALSE(client.get(server.url("/gateway")));
  EXPECT_EQ(gateway, 5);
  EXPECT_FALSE(client.get(server.url("/gateway"), std::nullopt, std::nullopt, std::nullopt, 0));
  EXPECT_EQ(gateway, 5);  // no attempt at all
  EXPECT_FALSE(client.get(server.url("/missing")));
  EXPECT_EQ(missing, 1);

  // No status at all (nothing listens) is retried as well.
  const auto before = http::statistics().exchanges;
  EXPECT_FALSE(client.get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", std::nullopt, std::nullopt,
                          std::nullopt, 3));
  EXPECT_EQ(http::statistics().exchanges - before, 3u);

  ASSERT_TRUE(client.get(server.url("/echo"), Text("c=1"), Text("X-Extra: yes")));
  EXPECT_EQ(client.response_text(), "GET|c=1|yes|");
  client.allow_redirects(false);
  EXPECT_TRUE(client.get(server.url("/moved")));
  EXPECT_EQ(client.status_code(), 301);
  client.allow_redirects(true);

  ASSERT_TRUE(client.post_text(server.url("/echo"), "a=1&b=2", Text("c=2")));
  EXPECT_EQ(client.response_text(), "POST|c=2||a=1&b=2");
  const Bytes bytes = {'x', 0, 'y'};
  ASSERT_TRUE(client.post_bytes(server.url("/echo"), bytes));
  EXPECT_EQ(client.response_text(), std::string("POST|||x\0y", 10));
}

}  // namespace
}  // namespace rd
