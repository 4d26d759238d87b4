// SPDX-License-Identifier: MIT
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
  std::size_t threads = 64;  // worker threads of the listener
  // More threads are started while workers wait for a shared resource (the password
  // hashing), up to this many in all, so waiting logins never hold every worker.
  std::size_t max_threads = 512;
  // Connections waiting for their request or for a thread. A burst beyond the
  // workers waits its turn; a new connection over this number first ends one still
  // waiting for its request, and is ended itself only when all have one.
  std::size_t max_waiting = 4096;
  // Connections of one peer address still waiting for their request; a new one over
  // this number ends the oldest of them.
  std::size_t max_waiting_per_peer = 1024;
  // A connection's first request must arrive (head, and the body or its first 64 KiB)
  // within this time of the accept, and is then read whole (TLS handshake, head,
  // body) within this time of a thread taking it up: a client sends its request at
  // once, and one that sends nothing or drips never gets a thread for long.
  std::chrono::milliseconds first_request_deadline{3000};
  // A later request on a kept-alive connection: within this time of the end of the
  // previous answer (the library drops a connection idle for 3 s before that).
  std::chrono::milliseconds request_deadline{6000};
  // While a connection with its request waits and every worker is taken, a worker
  // still reading (an idle kept-alive connection, a slow body) gives way after this.
  std::chrono::milliseconds busy_grace{500};
};

struct DemoOptions {
  std::string data_dir;
  int site_port = 0;  // 0 picks a free port
  int update_port = 0;
  int title_account_port = 0;
  int title_port = 0;
  int admin_port = 0;
  // The title service's one account; without both the title login refuses everyone.
  std::optional<std::string> title_account_name;
  std::optional<std::string> title_account_password;
  std::string publish_version = REWRITE_DESK_VERSION;  // the program's own: no update
  std::string publish_file;                            // empty: a small placeholder file is written and published
  std::string publish_log;                             // UTF-8, line breaks as "\n" (a real one or the two characters)
  std::string fixed_captcha;                           // non-empty: every captcha code equals this (automated tests)
  int title_daily_quota = 50;
  // End when standard input reaches its end: a launcher that holds the other end
  // of a pipe takes the server with it when it dies, however it dies.
  bool exit_with_parent = false;
  GuardLimits guard_limits;  // not on the command line: tests shorten them
  // Sessions without a login (made for a captcha): at most this many are kept (the
  // least recently used go first), and one unused this long is dropped. Not on the
  // command line.
  long long max_anonymous_sessions = 10000;
  std::chrono::seconds anonymous_session_lifetime{1800};
  // Password hashes at once (hash_gate.h); 0: one per core. Not on the command line.
  unsigned hash_slots = 0;
};

struct ParseResult {
  bool ok = false;
  bool help = false;
  bool version = false;
  std::string error;
  DemoOptions options;
};

ParseResult parse_command_line(const std::vector<std::string>& args);
std::string help_text();

// "\n" written as two characters becomes a real line break; other text stays.
std::string expand_line_breaks(const std::string& text);

}  // namespace demo
