#pragma once
// Command-line options of demo-server and their parsing.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// How each listener holds out against clients that misbehave (connection_guard.h).
struct GuardLimits {
  std::size_t threads = 64;       // worker threads of the listener
  std::size_t max_waiting = 512;  // connections waiting for a thread; further ones are ended at once
  // A connection's first request must be read whole (TLS handshake, head, body)
  // within this time of the connection's start: a client sends its request at once,
  // and a connection that sends nothing must not hold a thread for long.
  std::chrono::milliseconds first_request_deadline{3000};
  // A later request on a kept-alive connection: within this time of the end of the
  // previous answer (the library drops a connection idle for 3 s before that).
  std::chrono::milliseconds request_deadline{6000};
};

struct DemoOptions {
  std::string data_dir;
  int site_port = 0;           // 0 picks a free port
  int update_port = 0;
  int title_account_port = 0;
  int title_port = 0;
  int admin_port = 0;
  // The title service's one account; without both the title login refuses everyone.
  std::optional<std::string> title_account_name;
  std::optional<std::string> title_account_password;
  std::string publish_version = "2.3";
  std::string publish_file;    // empty: a small placeholder file is written and published
  std::string publish_log;     // UTF-8, line breaks as "\n" (a real one or the two characters)
  std::string fixed_captcha;   // non-empty: every captcha code equals this (automated tests)
  int title_daily_quota = 50;
  GuardLimits guard_limits;    // not on the command line: tests shorten them
  // Sessions without a login (made for a captcha): at most this many are kept (the
  // least recently used go first), and one unused this long is dropped. Not on the
  // command line.
  long long max_anonymous_sessions = 10000;
  std::chrono::seconds anonymous_session_lifetime{1800};
};

struct ParseResult {
  bool ok = false;
  bool help = false;
  std::string error;
  DemoOptions options;
};

ParseResult parse_command_line(const std::vector<std::string>& args);
std::string help_text();

// "\n" written as two characters becomes a real line break; other text stays.
std::string expand_line_breaks(const std::string& text);

}  // namespace demo
