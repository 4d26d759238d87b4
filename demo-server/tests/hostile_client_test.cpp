// SPDX-License-Identifier: MIT
// The demo server against clients that misbehave: requests dripped a byte at a
// time, connections that send nothing, request bodies without end (chunked or
// announced), and the socket option that keeps answers from waiting for the
// client's delayed acknowledgement.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "test_support.h"
#include "text_util.h"

namespace demo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A raw TCP connection to 127.0.0.1.
class RawConnection {
 public:
  // `source`: the local address to connect from (any of 127.0.0.0/8), or the default.
  explicit RawConnection(int port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  // As much of `bytes` as the socket takes now (0 when it takes nothing).
  std::size_t send_some(std::string_view bytes) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // All of `bytes` (small texts: the socket's buffer takes them at once).
  bool send(std::string_view bytes) { return send_some(bytes) == bytes.size(); }
  // True once the server has ended the connection (end of stream or reset); what
  // it sent before is kept in answer().
  bool ended() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answer_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  // Waits up to `limit` for the server to end the connection.
  bool ends_within(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (ended()) return true;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return ended();
  }
  const std::string& answer() const { return answer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string answer_;
};

class HostileClientTest : public DemoServerTest {
 protected:
  void start_shortened() {
    DemoOptions options;
    // Shorter than the real 3 s and 6 s, so a test waits less for the drops.
    options.guard_limits.first_request_deadline = 1500ms;
    options.guard_limits.request_deadline = 1500ms;
    start(options);
  }

  Reply title_login() {
    RequestSpec spec;
    spec.method = "POST";
    spec.url = title_account("/Account/Login/LoginIn");
    spec.body = "userName=a&userPwd=b&Remember=false";
    spec.timeout_ms = 2000;
    return fetch(spec);
  }
  Reply site_page() {
    RequestSpec spec;
    spec.url = site(kCaptchaPath);
    spec.ca_file = server_->ca_file();
    spec.timeout_ms = 2000;
    return fetch(spec);
  }
};

// 50 connections drip a request a byte every 200 ms (25 an HTTP head to the title
// host, 25 a TLS handshake to the site): more than the old pool's 12 threads. Normal
// requests to both are still answered at once, while all 50 are open; each dripping
// connection is then ended at its deadline (the real 3 s here).
TEST_F(HostileClientTest, AnswersANormalRequestWhileFiftyConnectionsDrip) {
  start();
  std::vector<std::unique_ptr<RawConnection>> drippers;
  for (int i = 0; i < 50; ++i) {
    drippers.push_back(std::make_unique<RawConnection>(i % 2 ? server_->ports().title_account : server_->ports().site));
    ASSERT_TRUE(drippers.back()->connected());
  }
  const std::string http_head = "POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 's');
  // The first bytes of a TLS ClientHello record.
  const std::string tls_hello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(100, 'r');
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    for (std::size_t i = 0; !stop; ++i) {
      for (std::size_t c = 0; c < drippers.size(); ++c) {
        const std::string& text = c % 2 ? http_head : tls_hello;
        drippers[c]->send(std::string_view(text).substr(i % text.size(), 1));
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(400ms);  // every dripper has sent a few bytes

  const auto asked = Clock::now();
  const Reply title = title_login();
  const Reply page = site_page();
  const auto answered = Clock::now();
  EXPECT_EQ(title.rc, CURLE_OK);
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(page.rc, CURLE_OK);
  EXPECT_EQ(page.status, 200);
  int still_open = 0;
  std::string ended_early;
  for (std::size_t i = 0; i < drippers.size(); ++i) {
    if (drippers[i]->ended())
      ended_early += std::to_string(i) + (i % 2 ? " (http) " : " (tls) ") + drippers[i]->answer().substr(0, 40) + "\n";
    else
      ++still_open;
  }
  EXPECT_EQ(still_open, 50) << "the answers came only after drippers were dropped:\n" << ended_early;
  EXPECT_LT(answered - asked, 2500ms);

  // The drippers are dropped once their deadline passes.
  int ended = 0;
  for (auto& d : drippers) ended += d->ends_within(5000ms) ? 1 : 0;
  stop = true;
  drip.join();
  EXPECT_EQ(ended, 50);
}

// 200 connections that send nothing: each is dropped at its first request's
// deadline, and a normal request made behind them is answered.
TEST_F(HostileClientTest, TwoHundredSilentConnectionsAreDroppedAndTheListenerAnswers) {
  start_shortened();
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<RawConnection>(server_->ports().title_account));
    ASSERT_TRUE(silent.back()->connected());
  }
  RequestSpec spec;
  spec.method = "POST";
  spec.url = title_account("/Account/Login/LoginIn");
  spec.body = "userName=a&userPwd=b&Remember=false";
  spec.timeout_ms = 6000;
  const Reply reply = fetch(spec);
  EXPECT_EQ(reply.rc, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  int ended = 0;
  for (auto& s : silent) ended += s->ends_within(3000ms) ? 1 : 0;
  EXPECT_EQ(ended, 200);
}

// A body dripped after an honest head is dropped at the deadline as well.
TEST_F(HostileClientTest, ADrippedBodyIsDropped) {
  start_shortened();
  RawConnection c(server_->ports().title_account);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
  const auto start = Clock::now();
  bool ended = false;
  while (!ended && Clock::now() - start < 5000ms) {
    c.send("u");
    std::this_thread::sleep_for(100ms);
    ended = c.ended();
  }
  EXPECT_TRUE(ended);
  EXPECT_LT(Clock::now() - start, 4000ms);
}

struct BodyCase {
  const char* name;
  std::string head;     // request line and headers, ended by the blank line
  bool endless_chunks;  // then sends 64 KiB chunks until the server stops taking them
  const char* status;   // the answer's status line begins so
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class RequestBodies : public HostileClientTest, public ::testing::WithParamInterface<BodyCase> {};

// Every route's body is capped at 1 MiB, chunked ones included: the server answers
// 413 and ends the connection long before an endless body is all sent, and its
// memory stays as it was.
TEST_P(RequestBodies, AreCappedOnEveryRoute) {
  start_shortened();
  RawConnection c(server_->ports().title_account);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(GetParam().head));
  std::size_t sent = 0;
  if (GetParam().endless_chunks) {
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
    std::string_view pending;
    const auto start = Clock::now();
    // Until the server ends the connection (socket buffers take a few MB first).
    while (sent < (512u << 20) && Clock::now() - start < 10s && !c.ended()) {
      if (pending.empty()) pending = chunk;
      const std::size_t n = c.send_some(pending);
      pending.remove_prefix(n);
      sent += n;
      if (n == 0) std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(c.ends_within(3000ms));
  EXPECT_EQ(c.answer().rfind(GetParam().status, 0), 0u) << c.answer().substr(0, 200);
  EXPECT_LT(sent, 64u << 20) << "the server kept taking the body";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestBodies,
    ::testing::Values(BodyCase{"EndlessChunkedPost",
                               "POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                               true, "HTTP/1.1 413"},
                      BodyCase{"ChunkedBodyOnAGet",
                               "GET /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                               true, "HTTP/1.1 413"},
                      BodyCase{"ChunkedBodyOnAnUnknownPath",
                               "POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", true,
                               "HTTP/1.1 413"},
                      BodyCase{"AnnouncedBeyondTheCap",
                               "POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n",
                               false, "HTTP/1.1 413"}),
    [](const auto& info) { return std::string(info.param.name); });

// A chunked body within the cap still reaches its route.
TEST_F(HostileClientTest, AChunkedBodyWithinTheCapIsTaken) {
  start_shortened();
  RawConnection c(server_->ports().title_account);
  ASSERT_TRUE(c.connected());
  const std::string body = "userName=a&userPwd=b&Remember=false";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  ASSERT_TRUE(
      c.send("POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
             "Transfer-Encoding: chunked\r\n\r\n" +
             std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n"));
  EXPECT_TRUE(c.ends_within(3000ms));
  EXPECT_EQ(c.answer().rfind("HTTP/1.1 200", 0), 0u) << c.answer().substr(0, 200);
}

// The server's end of a connection, found by the two ports.
int server_socket(int server_port, int client_port) {
  DIR* dir = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == client_port) found = fd;
  }
  if (dir) closedir(dir);
  return found;
}

// Every listener's connections have TCP_NODELAY: an answer goes out at once rather
// than waiting for the client's delayed acknowledgement.
TEST_F(HostileClientTest, ConnectionsHaveNoDelay) {
  start();
  const Ports& p = server_->ports();
  for (const int port : {p.site, p.update, p.title_account, p.title, p.admin}) {
    RawConnection c(port);
    ASSERT_TRUE(c.connected());
    // The server's socket appears with the accept; its options follow at once.
    int on = 0;
    bool found = false;
    for (int i = 0; i < 200 && !on; ++i) {
      const int fd = server_socket(port, c.local_port());
      socklen_t len = sizeof on;
      found = found || fd >= 0;
      if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) on = 0;
      if (!on) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(found) << "port " << port;
    EXPECT_NE(on, 0) << "port " << port;
  }
}

// Raises this process's descriptor limit to `wanted` (as far as the hard limit
// allows); false when it stays below.
bool allow_descriptors(rlim_t wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return false;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  return files.rlim_cur >= wanted;
}

const std::string kTitleLogin =
    "POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 35\r\n\r\n"
    "userName=a&userPwd=b&Remember=false";

// 300 connections drip a request head a byte a second each, with the real limits:
// they wait for their request without a worker, so a normal request is answered at
// once while all 300 are open, and each dripper ends at its 3 s deadline. (Before,
// each took a worker for 3 s as soon as it had sent a byte: the normal request
// waited behind them for about 15 s.)
TEST_F(HostileClientTest, ThreeHundredConnectionsDrippingAByteASecondHoldNoWorker) {
  ASSERT_TRUE(allow_descriptors(2048));
  start();
  std::vector<std::unique_ptr<RawConnection>> drippers;
  for (int i = 0; i < 300; ++i) {
    drippers.push_back(std::make_unique<RawConnection>(server_->ports().title_account));
    ASSERT_TRUE(drippers.back()->connected());
    drippers.back()->send("P");
  }
  std::this_thread::sleep_for(1000ms);
  for (auto& d : drippers) d->send("O");
  const Reply normal = title_login();
  EXPECT_EQ(normal.rc, CURLE_OK);
  EXPECT_EQ(normal.status, 200);
  EXPECT_LT(normal.seconds, 2.0);
  int ended_early = 0;
  for (auto& d : drippers) ended_early += d->ended() ? 1 : 0;
  EXPECT_EQ(ended_early, 0);
  int ended = 0;
  for (auto& d : drippers) ended += d->ends_within(4000ms) ? 1 : 0;
  EXPECT_EQ(ended, 300);
}

// One peer address cannot fill the waiting room: over its bound, its oldest waiting
// connections end, while another peer's request is answered.
TEST_F(HostileClientTest, APeerOverItsBoundOfWaitingConnectionsLosesItsOldest) {
  DemoOptions options;
  options.guard_limits.max_waiting_per_peer = 20;
  start(options);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 50; ++i) {
    silent.push_back(std::make_unique<RawConnection>(server_->ports().title_account, "127.0.0.2"));
    ASSERT_TRUE(silent.back()->connected());
    std::this_thread::sleep_for(2ms);  // accepted in this order
  }
  const Reply normal = title_login();
  EXPECT_EQ(normal.status, 200);
  int oldest_ended = 0, newest_open = 0;
  for (int i = 0; i < 30; ++i) oldest_ended += silent[i]->ends_within(500ms) ? 1 : 0;
  for (int i = 30; i < 50; ++i) newest_open += silent[i]->ended() ? 0 : 1;
  EXPECT_EQ(oldest_ended, 30);
  EXPECT_EQ(newest_open, 20);
}

// A burst of 1,000 requests sent at once, far more than the workers, each answer
// taking 300 ms: every one is answered in turn, none refused. (Before, the line
// held 512 and the rest were ended unanswered.)
TEST_F(HostileClientTest, AThousandRequestsAtOnceAreAllAnswered) {
  ASSERT_TRUE(allow_descriptors(4096));
  start();
  ASSERT_EQ(admin_post("/admin/fault?target=title&mode=delay&delay_ms=300").status, 200);
  std::vector<std::unique_ptr<RawConnection>> burst;
  for (int i = 0; i < 1000; ++i) {
    burst.push_back(std::make_unique<RawConnection>(server_->ports().title_account));
    ASSERT_TRUE(burst.back()->connected());
    ASSERT_TRUE(burst.back()->send(kTitleLogin));
  }
  int answered = 0;
  std::string refused;
  for (auto& c : burst) {
    EXPECT_TRUE(c->ends_within(20000ms));
    if (c->answer().rfind("HTTP/1.1 200", 0) == 0)
      ++answered;
    else if (refused.empty())
      refused = c->answer().substr(0, 80);
  }
  EXPECT_EQ(answered, 1000) << "first unanswered: \"" << refused << "\"";
}

// The process's peak resident size, after the mark is reset to the present size.
long long reset_peak_kib() {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}
long long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

class LoginCrowd : public HostileClientTest {
 protected:
  // `n` visitors with a captcha each (the fixed code), then all of them at once
  // posting a wrong password; their answers' codes. `meanwhile` runs once the
  // logins are under way.
  std::vector<std::string> wrong_logins_at_once(int n, const std::function<void()>& meanwhile = {}) {
    std::vector<std::string> cookies(n);
    for (std::string& c : cookies) site_get(c, kCaptchaPath);
    std::vector<std::string> codes(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        RequestSpec spec;
        spec.method = "POST";
        spec.url = site(kVerifyPath);
        spec.body = "username=vipdemo&password=" + md5_hex("not the password") + "&vercode=ABCD&savedate=0";
        spec.cookie = cookies[i];
        spec.ca_file = server_->ca_file();
        spec.timeout_ms = 60000;
        codes[i] = client_value(fetch(spec).body, "code");
        ++logins_answered_;
      });
    if (meanwhile) {
      std::this_thread::sleep_for(300ms);  // every login has been sent
      meanwhile();
    }
    for (auto& t : threads) t.join();
    return codes;
  }
  std::atomic<int> logins_answered_{0};
};

// 24 wrong-password logins at once: each Argon2id hash takes 64 MiB, so all at once
// took 1.5 GB; two slots keep the peak near 128 MiB, and every login is answered.
TEST_F(LoginCrowd, TwentyFourLoginsAtOnceHashTwoAtATime) {
  DemoOptions options;
  options.fixed_captcha = "ABCD";
  options.hash_slots = 2;
  start(options);
  const long long before = reset_peak_kib();
  const std::vector<std::string> codes = wrong_logins_at_once(24);
  const long long growth_mib = (peak_kib() - before) / 1024;
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "6"), 24);
  EXPECT_LT(growth_mib, 400) << "peak growth " << growth_mib << " MiB";
  std::cout << "[ figures  ] peak growth over 24 logins at once: " << growth_mib << " MiB\n";
}

// Logins waiting for a hash slot do not hold the workers: with 4 workers, 1 slot and
// 12 logins at once, a captcha asked for meanwhile is answered while most of them
// still wait. (Before, it waited in line behind all but the last three.)
TEST_F(LoginCrowd, LoginsWaitingForAHashLeaveWorkersForOtherRequests) {
  DemoOptions options;
  options.fixed_captcha = "ABCD";
  options.hash_slots = 1;
  options.guard_limits.threads = 4;
  start(options);
  int answered_before = -1;
  long status = 0;
  const std::vector<std::string> codes = wrong_logins_at_once(12, [&] {
    std::string cookies;
    status = site_get(cookies, kCaptchaPath).status;
    answered_before = logins_answered_;
  });
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "6"), 12);
  EXPECT_EQ(status, 200);
  EXPECT_LT(answered_before, 6) << "logins answered before the captcha";
}

}  // namespace
}  // namespace demo::test
