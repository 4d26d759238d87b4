// SPDX-License-Identifier: MIT
// The admin endpoint for tests: fault switches, title quota, lost logins, update
// text down, republishing, account edits, captcha peeking and a state dump.
// Plain HTTP on 127.0.0.1 only, like every listener of the demo server. Loopback
// is open to every local process, so each request must also carry the token the
// server wrote to its data folder (readable by its owner only).
#include <sodium.h>

#include <charconv>

#include "options.h"
#include "server_impl.h"
#include "text_util.h"

namespace demo {

namespace {

// Returns the value or an empty string; the optional flag lets callers tell a missing parameter
// from one given empty, which the path check below depends on.
std::string param(const httplib::Request& req, const char* name, bool* present = nullptr) {
  bool has = req.has_param(name);
  if (present) *present = has;
  return has ? req.get_param_value(name) : std::string();
}

// The whole text must parse as a decimal integer inside the inclusive range [low, high]: "12x"
// fails because parsing stops before the end, and "" or " 5" fail outright; out is only written on
// success, so with range 0..600000 "600001" leaves it as it was.
bool to_number(const std::string& text, long long low, long long high, long long& out) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
  out = v;
  return true;
}

// extra is spliced in right after "ok":true, so it must start with a comma, as the publish route's
// fields do.
void ok(httplib::Response& res, const std::string& extra = "") { send_json(res, "{\"ok\":true" + extra + "}"); }

// The reason is escaped through utf8_json_string, so any text can be passed as why.
void refuse(httplib::Response& res, int status, const std::string& why) {
  send_json(res, "{\"ok\":false,\"error\":" + utf8_json_string(why) + "}", status);
}

// Checks only the shape: digits everywhere except dashes at positions 4 and 7; a month of 13 still
// passes.
bool valid_date(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

// "Authorization: Bearer TOKEN" with this run's token, compared in constant time.
bool carries_token(const httplib::Request& req, const std::string& token) {
  // The length is checked first so sodium_memcmp always compares equal spans. An empty token
  // refuses every request instead of matching a bare "Bearer ".
  const std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (token.empty() || value.size() != prefix.size() + token.size() || value.compare(0, prefix.size(), prefix) != 0)
    return false;
  return sodium_memcmp(value.data() + prefix.size(), token.data(), token.size()) == 0;
}

}  // namespace

// Every route below goes through authorized before it is registered, so no admin handler runs
// without the token check.
void DemoServer::Impl::install_admin_routes() {
  httplib::Server& a = *admin;
  auto authorized = [this](httplib::Server::Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      // On a missing or wrong token the handler is never called; the 401 carries WWW-Authenticate:
      // Bearer and names the token file.
      if (!carries_token(req, admin_token)) {
        res.set_header("WWW-Authenticate", "Bearer");
        return refuse(res, 401,
                      "the admin token (" + std::string(kAdminTokenFile) +
                          " in the data folder) is required as \"Authorization: Bearer TOKEN\"");
      }
      handler(req, res);
    };
  };
  // POST routes go through post_route, while GET routes are registered directly on the server;
  // both wrap the handler first.
  auto post = [&a, authorized](const char* pattern, httplib::Server::Handler handler) {
    post_route(a, pattern, authorized(std::move(handler)));
  };
  auto get = [&a, authorized](const char* pattern, httplib::Server::Handler handler) {
    a.Get(pattern, authorized(std::move(handler)));
  };

  // Every parameter is validated before the target is looked at, so a bad mode is reported even
  // when the target is also unknown.
  post("/admin/fault", [this](const httplib::Request& req, httplib::Response& res) {
    std::string target = param(req, "target");
    Fault f;
    if (!parse_fault_mode(param(req, "mode"), f.mode))
      return refuse(res, 400, "mode: normal|delay|close|garbage|huge|cut");
    long long n = 0;
    bool has = false;
    std::string v = param(req, "delay_ms", &has);
    // delay_ms goes back to 1000 when the parameter is absent, so each call replaces an earlier
    // delay; size_mb and remaining keep the Fault defaults unless given.
    f.delay_ms = 1000;
    if (has) {
      if (!to_number(v, 0, 600000, n)) return refuse(res, 400, "delay_ms: 0..600000");
      f.delay_ms = static_cast<int>(n);
    }
    v = param(req, "size_mb", &has);
    if (has) {
      if (!to_number(v, 1, 4096, n)) return refuse(res, 400, "size_mb: 1..4096");
      f.size_mb = static_cast<int>(n);
    }
    f.path = param(req, "path", &has);
    // An absent path leaves it empty; a path that is given must be non-empty and start with '/'.
    if (has && (f.path.empty() || f.path[0] != '/')) return refuse(res, 400, "path: a path starting with /");
    v = param(req, "count", &has);
    if (has) {
      if (!to_number(v, 1, 1000000, n)) return refuse(res, 400, "count: 1..1000000");
      f.remaining = static_cast<int>(n);
    }
    std::vector<Target> targets;
    // "all" expands to the four targets; any other value is matched by name, and a missing or
    // unknown name leaves the list empty and gives 400.
    if (target == "all") {
      targets = {Target::Site, Target::Update, Target::Title, Target::Connectivity};
    } else {
      for (Target t : {Target::Site, Target::Update, Target::Title, Target::Connectivity})
        if (target == target_name(t)) targets.push_back(t);
    }
    if (targets.empty()) return refuse(res, 400, "target: site|update|title|connectivity|all");
    // The same Fault, counts included, is copied to each chosen target.
    for (Target t : targets) set_fault(t, f);
    ok(res);
  });

  post("/admin/title-quota", [this](const httplib::Request& req, httplib::Response& res) {
    std::string v = param(req, "exhausted");
    if (v != "1" && v != "0") return refuse(res, 400, "exhausted: 1|0");
    {
      std::lock_guard<std::mutex> lock(switches_mutex);
      title_exhausted = v == "1";
    }
    // Lifting the switch also gives back today's uses.
    if (v == "0") store.title_reset(local_date(now_seconds()));
    ok(res);
  });

  post("/admin/login/expire", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = param(req, "account");
    // Unknown accounts get 404 before any login is touched.
    if (!store.account(name)) return refuse(res, 404, "no such account");
    store.expire_logins(name);
    ok(res);
  });

  post("/admin/login/take-over", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = param(req, "account");
    if (!store.account(name)) return refuse(res, 404, "no such account");
    std::time_t now = now_seconds();
    Session other;
    // A fresh id of 26 characters from a 32-symbol alphabet and a fresh csrf token make this a
    // session separate from any the account already has.
    other.id = random_token(26, "0123456789abcdefghijklmnopqrstuv");
    other.account = name;
    other.csrf = random_token(32);
    // 86400 seconds puts the login's expiry one day after now.
    other.login_expires = now + 86400;
    other.created_at = other.last_seen = now;
    store.save_session(other);
    // The new session is saved first and only then recorded as the account's newest.
    store.set_newest_session(name, other.id);
    ok(res);
  });

  post("/admin/update", [this](const httplib::Request& req, httplib::Response& res) {
    std::string v = param(req, "down");
    if (v != "1" && v != "0") return refuse(res, 400, "down: 1|0");
    std::lock_guard<std::mutex> lock(switches_mutex);
    update_down = v == "1";
    ok(res);
  });

  post("/admin/publish", [this](const httplib::Request& req, httplib::Response& res) {
    Publication current = current_publication();
    bool has_version = false, has_file = false, has_log = false, has_url = false, has_gzip = false;
    std::string version = param(req, "version", &has_version);
    std::string file = param(req, "file", &has_file);
    std::string log = param(req, "log", &has_log);
    std::string url = param(req, "url", &has_url);
    std::string gzip = param(req, "gzip", &has_gzip);
    // gzip is validated before anything is built, so a bad value changes nothing.
    if (has_gzip && gzip != "1" && gzip != "0") return refuse(res, 400, "gzip: 1|0");
    // Each absent parameter falls back to the current publication's value; a given log has its
    // line breaks expanded first.
    if (!has_version) version = current.version;
    if (!has_file) file = current.source_path;
    log = has_log ? expand_line_breaks(log) : current.log;
    Publication next;
    std::string why;
    if (!make_publication(version, file, log, data_dir, signer, next, &why)) return refuse(res, 400, why);
    // url_override and gzip are set after make_publication has built the publication from version,
    // file and log.
    next.url_override = has_url ? url : current.url_override;
    next.gzip = has_gzip ? gzip == "1" : current.gzip;
    // Signed again: the statement names the announced address's file.
    if (!seal_publication(next, signer, &why)) return refuse(res, 400, why);
    {
      std::lock_guard<std::mutex> lock(switches_mutex);
      // The publication is replaced only after both build and seal succeed; any failure returns
      // 400 and keeps the current one.
      publication = next;
    }
    ok(res, ",\"version\":" + utf8_json_string(next.version) + ",\"file_name\":" + utf8_json_string(next.file_name) +
                ",\"signature\":" + utf8_json_string(next.signature));
  });

  post("/admin/account", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = param(req, "name");
    if (!store.account(name)) return refuse(res, 404, "no such account");
    bool has = false;
    std::string credits = param(req, "credits", &has);
    long long n = 0;
    if (has) {
      // Credits are stored as soon as they pass, before vip_until is checked, so a valid count
      // with a bad date is still applied when the 400 is sent.
      if (!to_number(credits, 0, 1000000000000LL, n)) return refuse(res, 400, "credits: a count");
      store.set_credits(name, n);
    }
    std::string vip = param(req, "vip_until", &has);
    if (has) {
      if (vip != "none" && !valid_date(vip)) return refuse(res, 400, "vip_until: YYYY-MM-DD or none");
      // "none" is stored as an empty string, which the state dump reads as not VIP.
      store.set_vip_until(name, vip == "none" ? "" : vip);
    }
    ok(res);
  });

  get("/admin/captcha", [this](const httplib::Request& req, httplib::Response& res) {
    // An unknown session and a session without a captcha both give 404; otherwise the captcha text
    // is returned as plain text.
    auto s = store.session(param(req, "session"));
    if (!s || s->captcha.empty()) return refuse(res, 404, "no captcha for that session");
    res.set_content(s->captcha, "text/plain; charset=utf-8");
  });

  get("/admin/state", [this](const httplib::Request&, httplib::Response& res) {
    std::time_t now = now_seconds();
    std::string today = local_date(now);
    std::string out = "{\"accounts\":[";
    bool first = true;
    for (const Account& acc : store.accounts()) {
      if (!first) out += ',';
      first = false;
      // String comparison orders zero-padded YYYY-MM-DD dates by time, so a vip_until equal to
      // today still counts as VIP.
      bool vip = !acc.vip_until.empty() && acc.vip_until >= today;
      out += "{\"name\":" + utf8_json_string(acc.name) + ",\"level\":\"" + (vip ? "vip" : "registered") +
             "\",\"vip_until\":" + utf8_json_string(acc.vip_until) + ",\"credits\":" + std::to_string(acc.credits) +
             ",\"last_checkin\":" + utf8_json_string(acc.last_checkin) + ",\"email\":" + utf8_json_string(acc.email) +
             "}";
    }
    out += "]";
    const Store::SessionCounts sessions = store.count_sessions();
    out += ",\"sessions\":{\"anonymous\":" + std::to_string(sessions.anonymous) +
           ",\"logins\":" + std::to_string(sessions.logins) + "}";
    // The publication is copied before the lock is taken; the lock then covers the quota flag, the
    // update switch and the fault table until the reply is sent.
    Publication pub = current_publication();
    std::lock_guard<std::mutex> lock(switches_mutex);
    out += ",\"title_quota\":{\"limit\":" + std::to_string(options.title_daily_quota) +
           ",\"used_today\":" + std::to_string(store.title_used(today)) +
           ",\"exhausted\":" + (title_exhausted ? "true" : "false") + "}";
    out += ",\"update\":{\"down\":" + std::string(update_down ? "true" : "false") +
           ",\"version\":" + utf8_json_string(pub.version) + ",\"file_name\":" + utf8_json_string(pub.file_name) +
           ",\"size\":" + std::to_string(pub.bytes.size()) + ",\"signature\":" + utf8_json_string(pub.signature) +
           ",\"gzip\":" + (pub.gzip ? "true" : "false") + "}";
    out += ",\"faults\":{";
    // Walks every Target value below Count, putting a comma before each entry except the first.
    for (int t = 0; t < static_cast<int>(Target::Count); ++t) {
      if (t) out += ',';
      const Fault& f = faults[t];
      // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on a chain of string +.
      out += '"';
      out += target_name(static_cast<Target>(t));
      out += "\":{\"mode\":\"";
      out += fault_mode_name(f.mode);
      out += "\",\"delay_ms\":";
      out += std::to_string(f.delay_ms);
      out += ",\"size_mb\":";
      out += std::to_string(f.size_mb);
      out += ",\"path\":";
      out += utf8_json_string(f.path);
      out += ",\"remaining\":";
      out += std::to_string(f.remaining);
      out += '}';
    }
    out += "}}";
    send_json(res, out);
  });
}

}  // namespace demo
