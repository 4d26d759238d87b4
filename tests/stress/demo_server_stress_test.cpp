// SPDX-License-Identifier: MIT
// The demo server (the real executable, as the tests start it) under attack: 300
// connections dripping a byte a second at its plain-HTTP listeners, kept up for the
// whole run, and 200 wrong-password logins at once on the site (each Argon2id hash
// takes 64 MiB). Normal requests to the site and to both attacked listeners must be
// answered all along, none starved (an unguarded server kept one waiting 15.6 s),
// the server must stay under 1 GB, and every login must get its answer. How fast
// they are answered is a benchmark figure (bench/attack/measure, goal 2 s): timed
// here it would fail on a busy machine. Then: the demo server and the test client, started by a
// process that dies by SIGKILL, end with it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rd-demo-stress-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A field of /proc/PID/status in KiB, or -1.
long long status_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::string(field).size());
  return -1;
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return true;
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && (text[paren + 2] == 'Z' || text[paren + 2] == 'X');
}

// A connection that sends a request head a byte a second and, once the server ends
// it, connects again: the attack stays at full strength for the whole run.
class Dripper {
 public:
  explicit Dripper(int port) : port_(port) { connect_again(); }
  ~Dripper() {
    if (fd_ >= 0) ::close(fd_);
  }
  void drip() {
    static const std::string head =
        "POST /Account/Login/LoginIn HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 's');
    char sink[512];
    const ssize_t got = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
    const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    if (ended || ::send(fd_, &head[sent_ % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
      ++reconnects_;
      connect_again();
      return;
    }
    ++sent_;
  }
  int reconnects() const { return reconnects_; }

 private:
  void connect_again() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    sent_ = 0;
  }
  int port_;
  int fd_ = -1;
  std::size_t sent_ = 0;
  int reconnects_ = 0;
};

struct Ready {
  std::map<std::string, std::string> fields;
  int port(const std::string& key) const {
    const std::string& v = fields.at(key);
    return std::atoi(v.substr(v.rfind(':') + 1).c_str());
  }
};

bool wait_ready(rd::test::ChildProcess& server, Ready& ready) {
  for (int i = 0; i < 3000; ++i) {
    const std::string out = server.output();
    const std::size_t at = out.find("DEMO-SERVER-READY ");
    const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      std::string line = out.substr(at, end - at);
      std::size_t start = 0;
      while (start < line.size()) {
        std::size_t space = line.find(' ', start);
        if (space == std::string::npos) space = line.size();
        const std::string field = line.substr(start, space - start);
        const std::size_t eq = field.find('=');
        if (eq != std::string::npos) ready.fields[field.substr(0, eq)] = field.substr(eq + 1);
        start = space + 1;
      }
      return true;
    }
    if (!server.running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string session_cookie(const httplib::Result& r) {
  if (!r) return {};
  const std::string set = r->get_header_value("Set-Cookie");
  const std::size_t at = set.find("PHPSESSID=");
  return at == std::string::npos ? std::string() : set.substr(at, set.find(';', at) - at);
}

// Longer than this, a normal request counts as starved: far above what a guarded
// server needs even on a loaded machine (about 2 s with a build beside it), far
// below the 15.6 s an unguarded one kept a request waiting.
constexpr double kStarvedSeconds = 8.0;

TEST(DemoServerUnderAttack, DripsAndTwoHundredLoginsLeaveNormalRequestsAnsweredAndTheServerUnderAGigabyte) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(4096, files.rlim_max));
  setrlimit(RLIMIT_NOFILE, &files);

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  rd::test::ChildProcess server;
  std::string error;
  ASSERT_TRUE(server.start(RD_DEMO_SERVER_BIN,
                           {"--data-dir", dir.path(), "--exit-with-parent", "--fixed-captcha", "ABCD"}, {}, {}, &error))
      << error;
  Ready ready;
  ASSERT_TRUE(wait_ready(server, ready)) << server.output() << server.errors();
  const int site = ready.port("site_root");
  const int update = ready.port("update_url");
  const int title_account = ready.port("title_account_host");
  const std::string ca = ready.fields.at("ca_file");
  auto site_client = [&] {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", site);
    c->set_ca_cert_path(ca.c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(30);
    c->set_read_timeout(300);
    c->set_write_timeout(30);
    return c;
  };

  // 200 visitors with a captcha each.
  constexpr int kLogins = 200;
  std::vector<std::string> cookies;
  {
    auto c = site_client();
    for (int i = 0; i < kLogins; ++i) {
      cookies.push_back(session_cookie(c->Get("/zb_users/plugin/vorin_us/function/yanzhengcode.php")));
      ASSERT_FALSE(cookies.back().empty());
    }
  }

  // 300 drippers, half on the title account host, half on the update host.
  constexpr int kDrippers = 300;
  std::vector<std::unique_ptr<Dripper>> drippers;
  for (int i = 0; i < kDrippers; ++i) drippers.push_back(std::make_unique<Dripper>(i % 2 ? title_account : update));
  std::atomic<bool> attacking{true};
  std::thread drip([&] {
    while (attacking) {
      for (auto& d : drippers) d->drip();
      for (int i = 0; i < 10 && attacking; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(1500ms);  // every dripper has sent a byte or two

  // 200 logins at once, each a wrong password.
  std::atomic<int> go{0};
  std::atomic<int> answered{0};
  std::vector<std::string> codes(kLogins);
  std::vector<std::thread> logins;
  const auto logins_start = Clock::now();
  for (int i = 0; i < kLogins; ++i)
    logins.emplace_back([&, i] {
      auto c = site_client();
      while (!go) std::this_thread::yield();
      const httplib::Headers headers{{"Cookie", cookies[i]}};
      auto r = c->Post("/zb_users/plugin/vorin_us/cmd.php?act=verify", headers,
                       "username=vipdemo&password=00000000000000000000000000000000&vercode=ABCD&savedate=0",
                       "application/x-www-form-urlencoded");
      if (r) {
        const std::size_t at = r->body.find("\"code\":");
        codes[i] = at == std::string::npos ? r->body : r->body.substr(at + 7, r->body.find(',', at) - at - 7);
      }
      ++answered;
    });
  go = true;

  // Normal requests while the logins run: a fresh connection each time.
  double slowest = 0;
  std::map<std::string, double> slowest_of;
  int rounds = 0;
  std::string unanswered;
  std::this_thread::sleep_for(500ms);
  while (answered < kLogins && rounds < 12) {
    struct Probe {
      const char* what;
      std::function<httplib::Result()> ask;
    };
    const Probe probes[] = {
        {"site captcha", [&] { return site_client()->Get("/zb_users/plugin/vorin_us/function/yanzhengcode.php"); }},
        {"update host",
         [&] {
           httplib::Client c("127.0.0.1", update);
           c.set_read_timeout(10);
           return c.Get("/generate_204");
         }},
        {"title account host",
         [&] {
           httplib::Client c("127.0.0.1", title_account);
           c.set_read_timeout(10);
           return c.Post("/Account/Login/LoginIn", "userName=a&userPwd=b&Remember=false",
                         "application/x-www-form-urlencoded");
         }},
    };
    for (const Probe& p : probes) {
      const auto asked = Clock::now();
      const httplib::Result r = p.ask();
      const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
      slowest = std::max(slowest, seconds);
      slowest_of[p.what] = std::max(slowest_of[p.what], seconds);
      if (!r || (r->status != 200 && r->status != 204)) unanswered += std::string(p.what) + "; ";
    }
    ++rounds;
    std::this_thread::sleep_for(500ms);
  }
  for (auto& t : logins) t.join();
  const double logins_seconds = std::chrono::duration<double>(Clock::now() - logins_start).count();
  const long long peak_kib = status_kib(server.pid(), "VmHWM:");
  attacking = false;
  drip.join();
  int reconnects = 0;
  for (auto& d : drippers) reconnects += d->reconnects();

  std::cout << "[ figures  ] " << kDrippers << " drippers (" << reconnects << " reconnections), " << kLogins
            << " logins answered in " << logins_seconds << " s; slowest normal request " << slowest << " s over "
            << rounds << " rounds (";
  for (const auto& [what, seconds] : slowest_of) std::cout << what << " " << seconds << " s; ";
  std::cout << "); server peak " << peak_kib / 1024 << " MiB\n";
  EXPECT_GE(rounds, 1);
  EXPECT_EQ(unanswered, "");
  EXPECT_LT(slowest, kStarvedSeconds) << "a normal request starved";
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 1024 * 1024) << "the server's peak resident size";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "6"), kLogins) << "every login refused for its password";
  EXPECT_TRUE(server.running()) << server.errors().substr(0, 2000);
  server.stop();
  EXPECT_EQ(server.exit_code(), 0);
}

struct LaunchCase {
  const char* name;
  std::string program;
  std::vector<std::string> args;         // {DIR} stands for a fresh folder
  std::vector<std::string> environment;  // added to this process's own
  const char* ready_marker;              // in the child's standard output once it is up; "" to wait 1.5 s
};
void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

std::vector<LaunchCase> launch_cases() {
  std::vector<LaunchCase> cases{
      {"DemoServer", RD_DEMO_SERVER_BIN, {"--data-dir", "{DIR}", "--exit-with-parent"}, {}, "DEMO-SERVER-READY "}};
#ifdef RD_CLIENT_BIN
  cases.push_back({"TestClient",
                   RD_CLIENT_BIN,
                   {},
                   {"RD_TEST_EXIT_WITH_PARENT=1", "QT_QPA_PLATFORM=offscreen", "RD_TEST_CONFIG_DIR={DIR}",
                    "XDG_DATA_HOME={DIR}/data", "XDG_CONFIG_HOME={DIR}/config",
                    "RD_TEST_KEYCHAIN_SERVICE=rd-launcher-probe", "REWRITE_DESK_SITE_ROOT=https://127.0.0.1:9/"},
                   ""});
#endif
  return cases;
}

std::string with_dir(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

class ChildLifetime : public ::testing::TestWithParam<LaunchCase> {};

// A test process that dies by SIGKILL takes the program it started with it: the
// launcher (the tests' ChildProcess, in a process of its own) starts it, the
// launcher is killed, and the program must end within 10 s.
TEST_P(ChildLifetime, EndsWhenTheProcessThatStartedItIsKilled) {
  const LaunchCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> args{c.program};
  for (const std::string& a : c.args) args.push_back(with_dir(a, dir.path()));
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& e : c.environment) environment.push_back(with_dir(e, dir.path()));

  rd::test::ChildProcess launcher;
  std::string error;
  ASSERT_TRUE(launcher.start(RD_LAUNCHER_PROBE_BIN, args, environment, {}, &error)) << error;
  pid_t child = -1;
  std::string child_folder;
  for (int i = 0; i < 3000 && child < 0 && launcher.running(); ++i) {
    const std::string out = launcher.output();
    const std::size_t at = out.find("CHILD-PID ");
    const std::size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      const std::string line = out.substr(at + 10, end - at - 10);
      child = std::atoi(line.c_str());
      child_folder = line.substr(line.find(' ') + 1);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_GT(child, 0) << launcher.output() << launcher.errors();
  if (*c.ready_marker) {
    bool up = false;
    for (int i = 0; i < 3000 && !up && !process_ended(child); ++i) {
      std::ifstream out(child_folder + "/stdout");
      up = std::string((std::istreambuf_iterator<char>(out)), {}).find(c.ready_marker) != std::string::npos;
      if (!up) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(up);
  } else {
    std::this_thread::sleep_for(1500ms);
  }
  ASSERT_FALSE(process_ended(child)) << "it ended by itself";

  launcher.kill();  // SIGKILL: nothing of the launcher runs any more
  ASSERT_TRUE(launcher.crashed());
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = process_ended(child);
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << c.name << " " << child << " still runs 10 s after its launcher was killed";
  if (!ended) ::kill(child, SIGKILL);
  std::error_code ec;
  if (child_folder.find("rd-child-") != std::string::npos) std::filesystem::remove_all(child_folder, ec);
}

INSTANTIATE_TEST_SUITE_P(Table, ChildLifetime, ::testing::ValuesIn(launch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
