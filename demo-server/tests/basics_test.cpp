// SPDX-License-Identifier: MIT
// Command line, ready line, the site's certificate, and the real executable as a
// child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "test_support.h"

// posix_spawn takes the environment explicitly; passing environ lets the children inherit the
// test's environment.
extern char** environ;

namespace demo::test {
namespace {

TEST(DemoOptions, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    const char* error_part;
  };
  // Each case gives the expected ok flag and, for a failure, a fragment the error text must
  // contain. An empty case list must fail for lacking --data-dir, and a name without a password
  // must fail because the two go together.
  const Case cases[] = {
      {{"--data-dir", "/tmp/x"}, true, ""},
      {{"--data-dir=/tmp/x", "--site-port=8443"}, true, ""},
      {{}, false, "--data-dir"},
      {{"--data-dir", "/tmp/x", "--site-port", "70000"}, false, "port"},
      {{"--data-dir", "/tmp/x", "--site-port"}, false, "needs a value"},
      {{"--data-dir", "/tmp/x", "--title-account-name", "n"}, false, "go together"},
      {{"--data-dir", "/tmp/x", "--bogus"}, false, "unknown option"},
      {{"--data-dir", "/tmp/x", "--title-daily-quota", "ten"}, false, "quota"},
      {{"--data-dir", "/tmp/x", "--fixed-captcha", ""}, false, "fixed-captcha"},
  };
  for (const Case& c : cases) {
    ParseResult r = parse_command_line(c.args);
    EXPECT_EQ(r.ok, c.ok) << testing::PrintToString(c.args);
    if (!c.ok) {
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    }
  }
  // Every value option is given once, so each one can be checked to land in its own field.
  ParseResult full = parse_command_line({"--data-dir",
                                         "d",
                                         "--site-port",
                                         "1",
                                         "--update-port",
                                         "2",
                                         "--title-account-port",
                                         "3",
                                         "--title-port",
                                         "4",
                                         "--admin-port",
                                         "5",
                                         "--title-account-name",
                                         "n",
                                         "--title-account-password",
                                         "p",
                                         "--publish-version",
                                         "2.4",
                                         "--publish-file",
                                         "f",
                                         "--publish-log",
                                         "a\\nb",
                                         "--fixed-captcha",
                                         "ABCD",
                                         "--title-daily-quota",
                                         "7"});
  ASSERT_TRUE(full.ok) << full.error;
  const DemoOptions& o = full.options;
  EXPECT_EQ(std::vector<int>({o.site_port, o.update_port, o.title_account_port, o.title_port, o.admin_port}),
            std::vector<int>({1, 2, 3, 4, 5}));
  EXPECT_EQ(*o.title_account_name, "n");
  EXPECT_EQ(*o.title_account_password, "p");
  EXPECT_EQ(o.publish_version, "2.4");
  EXPECT_EQ(o.publish_file, "f");
  // "a\\nb" in the source is a backslash followed by n; the parser must turn that pair into a real
  // line break.
  EXPECT_EQ(o.publish_log, "a\nb");
  EXPECT_EQ(o.fixed_captcha, "ABCD");
  EXPECT_EQ(o.title_daily_quota, 7);
  // Without --publish-version, the published version is the build's own version.
  EXPECT_EQ(parse_command_line({"--data-dir", "d"}).options.publish_version, REWRITE_DESK_VERSION);
  EXPECT_TRUE(parse_command_line({"--help"}).help);
  // --version needs no --data-dir, and is no help.
  const ParseResult version = parse_command_line({"--version"});
  EXPECT_TRUE(version.ok && version.version && !version.help);
}

// The help text must mention every option, both demo account strings and every admin path.
TEST(DemoOptions, HelpNamesEveryOptionAccountAndAdminPath) {
  std::string help = help_text();
  for (const char* part : {"--data-dir",
                           "--site-port",
                           "--update-port",
                           "--title-account-port",
                           "--title-port",
                           "--admin-port",
                           "--title-account-name",
                           "--title-account-password",
                           "--publish-version",
                           "--publish-file",
                           "--publish-log",
                           "--fixed-captcha",
                           "--title-daily-quota",
                           "--help",
                           "--version",
                           "vipdemo123",
                           "regdemo123",
                           "/admin/fault",
                           "/admin/title-quota",
                           "/admin/login/expire",
                           "/admin/login/take-over",
                           "/admin/update",
                           "/admin/publish",
                           "/admin/captcha",
                           "/admin/state",
                           "/admin/account"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
}

class StartTest : public DemoServerTest {};

TEST_F(StartTest, ReadyLineNamesEveryListenerAndTheSiteCertificateFitsLoopbackNames) {
  start();
  std::smatch m;
  std::string line = server_->ready_line();
  // Captures: 1 site port, 2 update port, 3 connectivity port, 4 title account port, 5 title port,
  // 6 admin port, 7 absolute CA path, 8 update public key.
  ASSERT_TRUE(std::regex_match(
      line, m,
      std::regex(
          R"(DEMO-SERVER-READY site_root=https://127\.0\.0\.1:(\d+) update_url=http://127\.0\.0\.1:(\d+)/gx\.txt )"
          R"(connectivity_url=http://127\.0\.0\.1:(\d+)/generate_204 title_account_host=127\.0\.0\.1:(\d+) )"
          R"(title_host=127\.0\.0\.1:(\d+) admin=http://127\.0\.0\.1:(\d+) ca_file=(/\S+) update_public_key=(\S+))")))
      << line;
  const Ports& p = server_->ports();
  EXPECT_EQ(std::stoi(m[1]), p.site);
  EXPECT_EQ(std::stoi(m[2]), p.update);
  // The connectivity URL uses the update port because generate_204 is served by the update host.
  EXPECT_EQ(m[2], m[3]);
  EXPECT_EQ(std::stoi(m[4]), p.title_account);
  EXPECT_EQ(std::stoi(m[5]), p.title);
  EXPECT_EQ(std::stoi(m[6]), p.admin);
  // All five listeners must be on different ports.
  EXPECT_EQ(std::set<int>({p.site, p.update, p.title_account, p.title, p.admin}).size(), 5u);
  EXPECT_TRUE(std::filesystem::exists(std::string(m[7])));
  EXPECT_EQ(m[8], server_->update_public_key());
  // client.env must export the same site root and CA file the ready line names.
  std::ifstream env_file(dir_.path() + "/client.env");
  std::string env((std::istreambuf_iterator<char>(env_file)), {});
  EXPECT_NE(env.find("export REWRITE_DESK_SITE_ROOT='https://127.0.0.1:" + std::string(m[1]) + "'"), std::string::npos)
      << env;
  EXPECT_NE(env.find("export REWRITE_DESK_CA_FILE='" + std::string(m[7]) + "'"), std::string::npos) << env;
  // The CA key must not be readable by others, and the update signing key not by the group.
  EXPECT_EQ(std::filesystem::status(dir_.path() + "/ca-key.pem").permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  EXPECT_EQ(std::filesystem::status(dir_.path() + "/update-signing-key.bin").permissions() &
                std::filesystem::perms::group_read,
            std::filesystem::perms::none);

  // Verified TLS for both loopback names; a client that does not trust the CA fails.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    RequestSpec spec;
    spec.url = "https://" + host + ":" + std::to_string(p.site) + "/Ucenter";
    spec.ca_file = server_->ca_file();
    EXPECT_EQ(fetch(spec).rc, CURLE_OK) << host;
  }
  // Without ca_file, only the system's CAs are used, so verification of the site must fail.
  RequestSpec untrusted;  // the system's CAs only
  untrusted.url = site("/Ucenter");
  EXPECT_NE(fetch(untrusted).rc, CURLE_OK);
}

TEST_F(StartTest, ListenersTakeTheGivenPortsOnLoopbackOnly) {
  // Ports from a first run are free again once it stopped (unless a test running
  // alongside happened to take one in between: then try another set).
  Ports first;
  bool started = false;
  std::string error;
  // Up to three rounds: start, note the ports, stop, then start a new server fixed on those ports;
  // a round fails only if another process took a port in between.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    start();
    first = server_->ports();
    stop();
    DemoOptions o;
    o.data_dir = dir_.path();
    o.site_port = first.site;
    o.update_port = first.update;
    o.title_account_port = first.title_account;
    o.title_port = first.title;
    o.admin_port = first.admin;
    server_ = std::make_unique<DemoServer>(o);
    started = server_->start(&error);
  }
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(server_->ports().site, first.site);
  EXPECT_EQ(server_->ports().admin, first.admin);
  // Every listening socket of this process is bound to 127.0.0.1.
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  // Skips the table's header line.
  std::getline(tcp, line);
  int listening = 0;
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    // In /proc/net/tcp the state column is hex, and 0A is LISTEN.
    if (state != "0A") continue;  // LISTEN
    // The local column is hex "ADDR:PORT"; for example "0100007F:20FB" gives port 0x20FB, which is
    // 8443.
    int port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    for (int p : {first.site, first.update, first.title_account, first.title, first.admin}) {
      if (port == p) {
        ++listening;
        EXPECT_EQ(local.substr(0, 8), "0100007F") << "port " << p;
      }
    }
  }
  // Each of the five ports must have exactly one IPv4 listening socket.
  EXPECT_EQ(listening, 5);
  // A taken port is reported, not ignored.
  DemoOptions clash;
  TempDir other;
  clash.data_dir = other.path();
  // A second server on the same site port must fail to start, and its error must name that port.
  clash.site_port = first.site;
  DemoServer second(clash);
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.find(std::to_string(first.site)), std::string::npos) << error;
}

// Runs the real executable, reads its ready line, then ends it with SIGTERM.
TEST(DemoExecutable, PrintsTheReadyLineAndStopsCleanlyOnSigterm) {
  TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the pipe's write end, and the child closes the read end it does not
  // need.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string data = dir.path();
  std::vector<std::string> args = {
      DEMO_SERVER_EXE, "--data-dir", data, "--title-account-name", "13800000000", "--title-account-password",
      "demoTitle1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, DEMO_SERVER_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so read returns 0 once the child's stdout closes.
  close(out[1]);

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until the first newline or 20 seconds, polling every 200 ms; end of file or a read error
  // stops early.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{out[0], POLLIN, 0};
    if (poll(&pfd, 1, 200) > 0) {
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  // The text up to the first newline, or all of it when no newline arrived.
  std::string line = text.substr(0, text.find('\n'));
  EXPECT_EQ(line.rfind("DEMO-SERVER-READY site_root=https://127.0.0.1:", 0), 0u) << text;
  // Appending a space lets between cut the field even if it were the last one on the line.
  std::string gx = between(line + " ", "update_url=", " ");
  Reply r = fetch_url(gx);
  EXPECT_EQ(r.status, 200);

  // main blocks SIGTERM and takes it with sigwait, so the server stops in order and returns 0.
  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  // 200 polls of 50 ms each give the child 10 seconds to exit.
  for (int i = 0; i < 200 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(50000);
  }
  if (done == 0) {
    // The child is killed and reaped so that no process outlives a failed test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "demo-server did not stop within 10 s of SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(out[0]);
}

TEST(DemoExecutable, HelpAndBadOptionsExitCodes) {
  // Runs the executable with stdout and stderr sent to /dev/null and returns its exit code.
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), DEMO_SERVER_EXE);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // A spawn that fails leaves the status at -1, which WIFEXITED does not accept, so run returns
    // -1.
    int status = -1;
    if (posix_spawn(&pid, DEMO_SERVER_EXE, &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_EQ(run({"--version"}), 0);
  // main returns 2 for a parse error: an unknown option, or no arguments and so no --data-dir.
  EXPECT_EQ(run({"--no-such-option"}), 2);
  EXPECT_EQ(run({}), 2);
}

}  // namespace
}  // namespace demo::test
