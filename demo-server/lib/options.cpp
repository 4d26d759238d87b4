// SPDX-License-Identifier: MIT
#include "options.h"

#include <charconv>

namespace demo {

namespace {

// Accepts the whole text only as a base-10 int within [low, high]. from_chars rejects a leading
// '+' or a space, and overflow is an error. "080" passes as 80, while "8x" and "70000" fail. On
// failure, out is left unchanged.
bool parse_int(const std::string& text, int low, int high, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

// Each two-character backslash-n becomes a line break; everything else is copied, including a real
// line break and a trailing lone backslash. Escaped backslashes are not recognised, so "\\n" typed
// literally becomes a backslash followed by a line break.
std::string expand_line_breaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads options left to right; a repeated option overwrites the earlier value. The first error
// returns at once with ok false and the reason in error. --help and --version return ok at once,
// skipping every later argument and the final checks.
ParseResult parse_command_line(const std::vector<std::string>& args) {
  ParseResult r;
  DemoOptions& o = r.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (name == "--help" || name == "-h") {
      r.help = true;
      r.ok = true;
      return r;
    }
    if (name == "--version") {
      r.version = true;
      r.ok = true;
      return r;
    }
    // Only arguments starting with "--" are split, and only at their first '='. For example,
    // "--data-dir=/a=b" gives "/a=b". "-h=x" is not split, so it ends as an unknown option.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Takes the inline value if there is one; otherwise it consumes the next argument, even one
    // that starts with "--". For example, "--data-dir --site-port" makes "--site-port" the folder.
    auto value = [&](std::string& out) -> bool {
      if (inline_value) {
        out = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) {
        r.error = name + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    // A port must be in 0 to 65535; 0 keeps its meaning of a free port chosen at start.
    auto port = [&](int& out) -> bool {
      if (!value(v)) return false;
      if (!parse_int(v, 0, 65535, out)) {
        r.error = name + ": not a port number: " + v;
        return false;
      }
      return true;
    };
    if (name == "--data-dir") {
      if (!value(o.data_dir)) return r;
    } else if (name == "--site-port") {
      if (!port(o.site_port)) return r;
    } else if (name == "--update-port") {
      if (!port(o.update_port)) return r;
    } else if (name == "--title-account-port") {
      if (!port(o.title_account_port)) return r;
    } else if (name == "--title-port") {
      if (!port(o.title_port)) return r;
    } else if (name == "--admin-port") {
      if (!port(o.admin_port)) return r;
    } else if (name == "--title-account-name") {
      // The name and password are stored as optionals, so an explicitly empty value still counts
      // as given for the pairing check below.
      if (!value(v)) return r;
      o.title_account_name = v;
    } else if (name == "--title-account-password") {
      if (!value(v)) return r;
      o.title_account_password = v;
    } else if (name == "--publish-version") {
      if (!value(o.publish_version)) return r;
    } else if (name == "--publish-file") {
      if (!value(o.publish_file)) return r;
    } else if (name == "--publish-log") {
      if (!value(v)) return r;
      // Only the change log gets its typed "\n" turned into line breaks.
      o.publish_log = expand_line_breaks(v);
    } else if (name == "--fixed-captcha") {
      if (!value(o.fixed_captcha)) return r;
      if (o.fixed_captcha.empty()) {
        r.error = "--fixed-captcha needs a non-empty code";
        return r;
      }
    } else if (name == "--exit-with-parent" && !inline_value) {
      // This flag takes no value. "--exit-with-parent=1" carries an inline value, so it falls
      // through to the unknown-option error.
      o.exit_with_parent = true;
    } else if (name == "--title-daily-quota") {
      if (!value(v)) return r;
      // Accepts 0 to 1000000; 0 is allowed.
      if (!parse_int(v, 0, 1000000, o.title_daily_quota)) {
        r.error = "--title-daily-quota: not a count: " + v;
        return r;
      }
    } else {
      // The error shows the argument as typed, including any "=value".
      r.error = "unknown option: " + args[i];
      return r;
    }
  }
  // Checked after the loop, so --data-dir may appear anywhere among the arguments.
  if (o.data_dir.empty()) {
    r.error = "--data-dir is required";
    return r;
  }
  // Both or neither must be given; has_value is compared, not emptiness.
  if (o.title_account_name.has_value() != o.title_account_password.has_value()) {
    r.error = "--title-account-name and --title-account-password go together";
    return r;
  }
  r.ok = true;
  return r;
}

// REWRITE_DESK_VERSION is placed between two raw literals and joined with them at compile time, so
// it must be defined as a string literal when building.
std::string help_text() {
  return R"(demo-server: local stand-in for the three outside services of Rewrite Desk.

Usage:
  demo-server --data-dir DIR [options]

It plays, on 127.0.0.1 only:
  the rewriting site (HTTPS, its own CA and certificate, created in DIR at first start),
  the title service (plain HTTP, an account host and a title host),
  the update host (plain HTTP: /gx.txt, /download/..., /generate_204),
  and a loopback admin endpoint for tests (plain HTTP).
Once every listener is up it prints one line and keeps running until SIGINT/SIGTERM:
  DEMO-SERVER-READY site_root=https://127.0.0.1:P1 update_url=http://127.0.0.1:P2/gx.txt
  connectivity_url=http://127.0.0.1:P2/generate_204 title_account_host=127.0.0.1:P3
  title_host=127.0.0.1:P4 admin=http://127.0.0.1:P5 ca_file=/abs/DIR/ca.pem
  update_public_key=BASE64          (all on one line)

Options:
  --data-dir DIR                 data folder: SQLite store, CA, certificates, update keys (required)
  --site-port N                  rewriting site port (HTTPS); 0 = a free port (default)
  --update-port N                update host port; 0 = a free port (default)
  --title-account-port N         title-service account host port; 0 = a free port (default)
  --title-port N                 title-service host port; 0 = a free port (default)
  --admin-port N                 admin endpoint port; 0 = a free port (default)
  --title-account-name NAME      the title service's one account (no default: without
  --title-account-password PW    both, the title login refuses everyone)
  --publish-version V            version published in gx.txt (default )" REWRITE_DESK_VERSION R"()
  --publish-file PATH            file published for download (default: a small placeholder)
  --publish-log TEXT             change log, UTF-8; "\n" (typed as two characters or real)
                                 separates lines
  --fixed-captcha CODE           every captcha code equals CODE (automated tests)
  --title-daily-quota N          title suggestions per day (default 50)
  --exit-with-parent             stop when standard input reaches its end (a launcher
                                 holding a pipe to it takes the server with it)
  --help                         this text
  --version                      the version, "demo-server VERSION"

Demo accounts (created at first start):
  vipdemo / vipdemo123           VIP until a date a year ahead, plenty of credits
  regdemo / regdemo123           registered account, some credits

Admin endpoint (plain HTTP on the admin port, loopback only):
  POST /admin/fault?target=site|update|title|connectivity|all&mode=normal|delay|close|garbage|huge|cut
                   [&delay_ms=N][&size_mb=N][&path=/PATH][&count=N]
         delay: answer after N ms; close: close without answering; garbage: a non-JSON
         random body; huge: a body of N MB streamed; cut: announce Content-Length, close
         after half. path: only requests for that path (without query) meet the fault;
         count: the fault meets N requests, then lifts itself
  POST /admin/title-quota?exhausted=1|0
  POST /admin/login/expire?account=X          the account's logins count as expired
  POST /admin/login/take-over?account=X       another login becomes the account's newest
  POST /admin/update?down=1|0                 gx.txt answers 404 while down
  POST /admin/publish?version=V[&file=PATH][&log=TEXT][&url=ADDRESS][&gzip=1|0]
                                              republish at run time (re-signs); gzip=1
                                              serves the download gzip-compressed
  POST /admin/account?name=X[&credits=N][&vip_until=YYYY-MM-DD|none]
  GET  /admin/captcha?session=COOKIEVALUE     current captcha code of a session (text)
  GET  /admin/state                           JSON dump of accounts, credits, switches
)";
}

}  // namespace demo
