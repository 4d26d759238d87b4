// SPDX-License-Identifier: MIT
// The rewriting site: captcha, login, user centre, level query, login watch,
// check-in, registration and the two rewriting endpoints. Answers are JSON in the
// PHP manner (pure ASCII, \uXXXX, \/), "code" first, the rewriting result last.
#include <sodium.h>

#include <atomic>
#include <optional>

#include "captcha.h"
#include "platform/codepage.h"
#include "rewriter.h"
#include "server_impl.h"
#include "text_util.h"

namespace demo {

namespace {

constexpr char kSessionCookie[] = "PHPSESSID";
constexpr int kCaptchaTries = 5;  // refused attempts before a captcha is spent
constexpr long long kCheckInBonus = 10;
constexpr size_t kRewriteLimit = 2000;  // characters (UTF-16 units), as the client counts

// Refusals tied to the login, the same on every endpoint that needs one.
constexpr int kNotLoggedIn = 10;
// These four codes (10 to 13) are kept apart from the per-endpoint codes 1 to 8, so a client can
// tell a login problem from a refusal.
constexpr int kLoginExpired = 11;
constexpr int kTakenOver = 12;
constexpr int kBadToken = 13;

std::string answer(int code, const std::string& msg) {
  return "{\"code\":" + std::to_string(code) + ",\"msg\":" + php_json_string(msg) + "}";
}

// Only 16 to 64 digits or lower-case letters are looked up, so an odd cookie never reaches the
// store.
bool plausible_session_id(const std::string& id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// 26 characters from a 32-symbol alphabet of digits and lower-case letters, which always passes
// plausible_session_id.
std::string new_session_id() { return random_token(26, "0123456789abcdefghijklmnopqrstuv"); }

bool valid_email(const std::string& e) {
  if (e.size() > 254) return false;
  size_t at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  for (size_t i = 0; i < at; ++i) {
    char c = e[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+' || c == '%';
    if (!ok) return false;
  }
  std::string domain = e.substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string::npos) return false;
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    std::string label = domain.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (dot == domain.size()) {
      if (label.size() < 2) return false;
      break;
    }
    start = dot + 1;
  }
  return true;
}

// 3 to 20 characters: ASCII letters, digits, underscore or CJK ideographs.
bool valid_account_name(const std::string& name) {
  // Counts code points, not bytes, so "张三丰" has length 3 although it is 9 bytes.
  std::u32string cps = decode_utf8(name);
  if (cps.size() < 3 || cps.size() > 20) return false;
  for (char32_t c : cps) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              (c >= 0x4E00 && c <= 0x9FFF);
    if (!ok) return false;
  }
  return true;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The digest the client proves at login: the MD5 of the password's code page 936
// bytes when that code page holds the whole password (as accounts have always been
// made), else of its UTF-8 bytes.
std::string login_digest(const std::string& utf8_password) {
  // The round trip shows whether code page 936 holds every character. ASCII and common Chinese
  // survive it, while a character outside it changes, so the UTF-8 bytes are hashed instead.
  const std::string cp936 = rd::utf8_to_gbk(utf8_password);
  return md5_hex(rd::gbk_to_utf8(cp936) == utf8_password ? cp936 : utf8_password);
}

// A plain string comparison with today's local date, so vip_until's own day still counts as VIP.
bool is_vip(const Account& a, std::time_t now) { return !a.vip_until.empty() && a.vip_until >= local_date(now); }

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

enum class LoginState { None, Expired, TakenOver, Ok };

// A single instance serves every site route from the HTTP library's worker threads. last_expiry_
// is atomic for that reason, and all other state lives in the store.
class Site {
 public:
  explicit Site(DemoServer::Impl& m) : m_(m) {}

  // The request's stored session, when its cookie names one. Only a captcha needs a
  // session of its own: every other request without one is answered as a visitor's
  // and leaves nothing behind, so requests without a cookie cannot fill the store.
  std::optional<Session> known_session(const httplib::Request& req) {
    auto cookies = parse_cookie_header(req.get_header_value("Cookie"));
    auto it = cookies.find(kSessionCookie);
    if (it == cookies.end() || !plausible_session_id(it->second)) return std::nullopt;
    auto s = m_.store.session(it->second);
    if (!s) return std::nullopt;
    const std::time_t now = now_seconds();
    // An anonymous session unused for longer than its lifetime is treated as absent even before
    // the sweep deletes it. Logged-in sessions are judged later, by login_expires.
    if (s->account.empty() && now - s->last_seen > m_.options.anonymous_session_lifetime.count()) return std::nullopt;
    // last_seen is saved at most once a second per session, which keeps store writes down under
    // bursts.
    if (now != s->last_seen) {
      s->last_seen = now;
      m_.store.save_session(*s);
    }
    return s;
  }

  // The known session, or a new anonymous one announced with Set-Cookie (first
  // contact, or a cookie this server does not know).
  Session session_for_captcha(const httplib::Request& req, httplib::Response& res) {
    if (auto s = known_session(req)) return *s;
    std::time_t now = now_seconds();
    // The sweep is tried only here, where a session is about to be added, so the store's growth is
    // checked where it happens.
    expire_now_and_then(now);
    Session s;
    s.id = new_session_id();
    s.created_at = s.last_seen = now;
    m_.store.insert_anonymous_session(s, m_.options.max_anonymous_sessions);
    set_session_cookie(res, s.id);
    return s;
  }

  // Expired logins and unused anonymous sessions go, at most once a minute (or once
  // an anonymous session's lifetime, when that is shorter).
  void expire_now_and_then(std::time_t now) {
    // With the default lifetime of 1800 s, the sweep runs at most every 60 s; with a test lifetime
    // of 10 s, every 10 s.
    const std::time_t every = std::min<std::time_t>(60, m_.options.anonymous_session_lifetime.count());
    std::time_t last = last_expiry_.load();
    // compare_exchange lets only one of several threads that see the interval elapsed run the
    // sweep; the others return at once.
    if (now - last < every || !last_expiry_.compare_exchange_strong(last, now)) return;
    // The current time is passed for expiring logins, and the cutoff for last use of anonymous
    // sessions.
    m_.store.expire_sessions(now, now - m_.options.anonymous_session_lifetime.count());
  }

  static void set_session_cookie(httplib::Response& res, const std::string& id) {
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; path=/; secure; HttpOnly");
  }

  LoginState login_state(const Session& s, Account* account) {
    if (s.account.empty()) return LoginState::None;
    auto a = m_.store.account(s.account);
    // A session whose account no longer exists is answered as not logged in.
    if (!a) return LoginState::None;
    // The account is filled in even for an expired or taken-over login.
    if (account) *account = *a;
    if (now_seconds() >= s.login_expires) return LoginState::Expired;
    // Only the account's newest login is valid, so a later login elsewhere makes every earlier
    // session TakenOver.
    if (a->newest_session != s.id) return LoginState::TakenOver;
    return LoginState::Ok;
  }

  // The refusal for a session that is not a valid login, or "" when it is.
  static std::string login_refusal(LoginState state) {
    switch (state) {
      case LoginState::None:
        return answer(kNotLoggedIn, "请先登录");
      case LoginState::Expired:
        return answer(kLoginExpired, "登录已过期，请重新登录");
      case LoginState::TakenOver:
        return answer(kTakenOver, "您的账号已在其它地方登录");
      case LoginState::Ok:
        return "";
    }
    // Reached only for a value outside the enumerators.
    return "";
  }

  void captcha(const httplib::Request& req, httplib::Response& res) {
    Session s = session_for_captcha(req, res);
    // Each captcha request replaces the code and resets its refused tries, so a new image always
    // gives five fresh attempts.
    s.captcha = m_.options.fixed_captcha.empty() ? random_captcha_code() : m_.options.fixed_captcha;
    s.captcha_tries = 0;
    m_.store.save_session(s);
    std::vector<unsigned char> png = captcha_png(s.captcha);
    res.set_header("Cache-Control", "no-store, no-cache, must-revalidate");
    res.set_content(std::string(png.begin(), png.end()), "image/png");
  }

  // A refused attempt counts against the captcha; enough of them spend it.
  void count_refusal(Session& s) {
    // With kCaptchaTries at 5, the fifth refusal clears the code, and the next attempt is answered
    // code 2 until a new captcha is fetched.
    if (++s.captcha_tries >= kCaptchaTries) {
      s.captcha.clear();
      s.captcha_tries = 0;
    }
    m_.store.save_session(s);
  }

  std::string verify(const httplib::Request& req, httplib::Response& res) {
    FormFields f = parse_form(req.body);
    // Without a known session, the empty captcha makes the answer code 2, so a login always needs
    // a fetched captcha.
    Session s = known_session(req).value_or(Session{});
    std::string username = form_value(f, "username");
    std::string password = form_value(f, "password");
    std::string vercode = form_value(f, "vercode");
    if (vercode.empty()) return answer(1, "请输入验证码");
    if (s.captcha.empty()) return answer(2, "验证码已失效，请刷新验证码");
    // The captcha is checked before the account, so each password guess uses up captcha attempts.
    if (!captcha_matches(s.captcha, vercode)) {
      count_refusal(s);
      return answer(3, "验证码错误");
    }
    if (username.empty()) return answer(4, "请输入账号");
    if (password.empty()) return answer(5, "请输入密码");
    auto account = m_.store.account(username);
    // The password field carries the client's digest. It is lower-cased before checking against
    // the hash that reg stored.
    std::string digest = lower_ascii(password);
    // An unknown account skips hashing altogether. A known one is verified through the hash gate,
    // which bounds how many hashes run at once.
    const bool matches = account && m_.hash_gate->run([&] {
      return crypto_pwhash_str_verify(account->pw_hash.c_str(), digest.data(), digest.size()) == 0;
    });
    if (!matches) {
      count_refusal(s);
      return answer(6, "账号或密码错误");
    }
    // A login gets a fresh session id, so an id known before the login is worth nothing after it.
    std::time_t now = now_seconds();
    // savedate in days: absent, zero, negative or not a number gives 1 day, 7 gives 7 days, and 90
    // is capped to 30.
    int days = std::atoi(form_value(f, "savedate").c_str());
    Session login;
    login.id = new_session_id();
    login.account = account->name;
    login.csrf = random_token(32);
    login.login_expires = now + (days > 0 ? std::min(days, 30) : 1) * 86400L;
    login.created_at = login.last_seen = now;
    m_.store.delete_session(s.id);
    m_.store.save_session(login);
    // Marks this session as the newest, which makes the account's earlier sessions TakenOver.
    m_.store.set_newest_session(account->name, login.id);
    // A Set-Cookie header already on the response is erased, so the answer carries only the
    // login's id.
    res.headers.erase("Set-Cookie");
    set_session_cookie(res, login.id);
    return answer(0, "登录成功");
  }

  void ucenter(const httplib::Request& req, httplib::Response& res) {
    Session s = known_session(req).value_or(Session{});
    Account a;
    bool ok = login_state(s, &a) == LoginState::Ok;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>用户中心</title>\n<script>\n"
        "var zbpConfig = {bloghost:'" +
        m_.site_root() + "/'";
    // Only a valid login gets its CSRF token and name into the script. The name is HTML-escaped
    // inside the quotes.
    if (ok) page += ",basecrsfcode:'" + s.csrf + "',username:'" + html_escape(a.name) + "'";
    page += "};\n</script>\n</head>\n<body>\n";
    if (ok) {
      page += "<h1>用户中心</h1>\n<p>账号：" + html_escape(a.name) + "</p>\n<p>等级：" +
              std::string(is_vip(a, now_seconds()) ? "VIP会员" : "注册会员") + "</p>\n<p>积分：" +
              std::to_string(a.credits) + "</p>\n";
    } else {
      page += "<p>您还没有登录，请先登录。</p>\n";
    }
    page += "</body>\n</html>\n";
    res.set_content(page, "text/html; charset=utf-8");
  }

  // Get.php: type=UserNav (login watch) and type=UpvipHtml (level query).
  std::string get_php(const httplib::Request& req, httplib::Response& /*res*/) {
    std::string type = req.has_param("type") ? req.get_param_value("type") : "";
    FormFields body = parse_form(req.body);
    bool in_body = false;
    // A token in the body wins; only when the body has no csrfToken field is the query's value
    // used.
    std::string token = form_value(body, "csrfToken", &in_body);
    if (!in_body) token = req.has_param("csrfToken") ? req.get_param_value("csrfToken") : "";
    if (type != "UserNav" && type != "UpvipHtml") return answer(1, "参数错误");
    Session s = known_session(req).value_or(Session{});
    Account a;
    LoginState state = login_state(s, &a);
    if (state != LoginState::Ok) return login_refusal(state);
    // Length first, then sodium_memcmp compares in constant time. An empty token is refused even
    // when the session has none.
    if (token.empty() || token.size() != s.csrf.size() || sodium_memcmp(token.data(), s.csrf.data(), token.size()) != 0)
      return answer(kBadToken, "非法请求，请刷新页面后重试");
    std::time_t now = now_seconds();
    bool vip = is_vip(a, now);
    std::string level = php_json_string(vip ? "VIP会员" : "注册会员");
    if (type == "UserNav")
      return "{\"code\":0,\"msg\":\"ok\",\"username\":" + php_json_string(a.name) + ",\"levename\":" + level +
             ",\"jifen\":" + std::to_string(a.credits) + "}";
    // utime names the VIP end date only for a current VIP; otherwise it is "".
    return "{\"code\":0,\"levename\":" + level + ",\"utime\":" + php_json_string(vip ? a.vip_until : "") + "}";
  }

  std::string check_in(const httplib::Request& req, httplib::Response& /*res*/) {
    Session s = known_session(req).value_or(Session{});
    Account a;
    LoginState state = login_state(s, &a);
    if (state != LoginState::Ok) return login_refusal(state);
    // The store refuses a second check-in on the same local date, and the bonus of 10 is granted
    // only when it accepts.
    if (!m_.store.check_in(a.name, local_date(now_seconds()), kCheckInBonus))
      return answer(1, "今天已经签到过了，明天再来吧");
    return answer(0, "签到成功，获得" + std::to_string(kCheckInBonus) + "积分");
  }

  std::string reg(const httplib::Request& req, httplib::Response& /*res*/) {
    FormFields f = parse_form(req.body);
    Session s = known_session(req).value_or(Session{});
    std::string username = form_value(f, "username");
    std::string password = form_value(f, "password");
    std::string passwords = form_value(f, "passwords");
    std::string email = form_value(f, "email");
    std::string vercode = form_value(f, "vercode");
    if (username.empty() || password.empty() || passwords.empty() || email.empty() || vercode.empty())
      return answer(1, "请填写完整的注册信息");
    // A missing captcha and a wrong code both answer code 2. Only an existing captcha has a
    // refusal counted against it.
    if (s.captcha.empty() || !captcha_matches(s.captcha, vercode)) {
      if (!s.captcha.empty()) count_refusal(s);
      return answer(2, "验证码错误");
    }
    if (password != passwords) return answer(3, "两次输入的密码不一致");
    if (!valid_email(email)) return answer(4, "邮箱格式不正确");
    if (!valid_account_name(username)) return answer(6, "账号只能包含字母、数字、下划线或汉字，长度3到20位");
    // The length is counted in code points, so 6 Chinese characters meet the minimum.
    size_t length = decode_utf8(password).size();
    if (length < 6 || length > 32) return answer(7, "密码长度需为6到32位");
    // insert_account below also refuses an existing name, which covers two registrations of the
    // same name racing past this check.
    if (m_.store.account(username)) return answer(5, "该账号已被注册");
    // The login proves this digest, so it is what the hash protects.
    std::string digest = login_digest(password);
    char hash[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str returns non-zero when it cannot hash (for example, when memory runs
    // short), which is answered code 8 with nothing stored.
    if (m_.hash_gate->run([&] {
          return crypto_pwhash_str(hash, digest.data(), digest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE);
        }) != 0)
      return answer(8, "服务器繁忙，请稍后再试");
    Account a;
    a.name = username;
    a.pw_hash = hash;
    a.email = email;
    // A new account starts with 100 credits.
    a.credits = 100;
    a.created_at = now_seconds();
    if (!m_.store.insert_account(a)) return answer(5, "该账号已被注册");
    // The captcha is spent on success, so one captcha code registers at most one account.
    s.captcha.clear();
    s.captcha_tries = 0;
    m_.store.save_session(s);
    return answer(0, "注册成功，请登录");
  }

  std::string rewrite(const httplib::Request& req, httplib::Response& /*res*/, bool vip_endpoint) {
    FormFields f = parse_form(req.body);
    Session s = known_session(req).value_or(Session{});
    Account a;
    LoginState state = login_state(s, &a);
    if (state != LoginState::Ok) return login_refusal(state);
    if (vip_endpoint && !is_vip(a, now_seconds())) return answer(3, "此接口仅限VIP会员使用");
    std::string text = form_value(f, "Center");
    if (text.empty()) return answer(4, "内容不能为空");
    size_t units = utf16_length(text);
    // The limit counts UTF-16 units as the client does: a character outside the BMP counts as 2.
    if (units > kRewriteLimit) return answer(5, "内容超过2000字");
    // Credits are charged before rewriting, at rewrite_cost: 2000 units cost 20. A refused charge
    // answers code 1.
    if (!m_.store.charge_credits(a.name, rewrite_cost(units))) return answer(1, "积分不足，请充值后再试");
    // The client reads the result up to the first quote-and-brace, so it comes last.
    return "{\"code\":0,\"msg\":" + php_json_string("转换成功") + (vip_endpoint ? ",\"text\":" : ",\"html\":") +
           php_json_string(rewrite_text(text)) + "}";
  }

 private:
  DemoServer::Impl& m_;
  std::atomic<std::time_t> last_expiry_{0};
};

}  // namespace

void DemoServer::Impl::install_site_routes() {
  // One Site is shared by all the routes through shared_ptr copies in each handler. json turns a
  // member that returns the JSON text into a guarded handler that sends it.
  auto site_logic = std::make_shared<Site>(*this);
  httplib::Server& s = *site;
  auto json = [this, site_logic](std::string (Site::*fn)(const httplib::Request&, httplib::Response&)) {
    return guarded(Target::Site, [site_logic, fn](const httplib::Request& req, httplib::Response& res) {
      send_json(res, ((*site_logic).*fn)(req, res));
    });
  };
  s.Get("/zb_users/plugin/vorin_us/function/yanzhengcode.php",
        guarded(Target::Site,
                [site_logic](const httplib::Request& req, httplib::Response& res) { site_logic->captcha(req, res); }));
  // cmd.php dispatches on act=verify|qiandao|reg.
  post_route(s, "/zb_users/plugin/vorin_us/cmd.php",
             guarded(Target::Site, [site_logic](const httplib::Request& req, httplib::Response& res) {
               // An unknown or missing act is answered code 1 with nothing else done.
               std::string act = req.has_param("act") ? req.get_param_value("act") : "";
               if (act == "verify") {
                 send_json(res, site_logic->verify(req, res));
               } else if (act == "qiandao") {
                 send_json(res, site_logic->check_in(req, res));
               } else if (act == "reg") {
                 send_json(res, site_logic->reg(req, res));
               } else {
                 send_json(res, answer(1, "参数错误"));
               }
             }));
  s.Get("/zb_users/plugin/vorin_us/json/Get.php", json(&Site::get_php));
  // Get.php takes both GET and POST, because get_php reads the token from either the body or the
  // query.
  post_route(s, "/zb_users/plugin/vorin_us/json/Get.php", json(&Site::get_php));
  s.Get("/Ucenter", guarded(Target::Site, [site_logic](const httplib::Request& req, httplib::Response& res) {
          site_logic->ucenter(req, res);
        }));
  post_route(s, "/zb_users/theme/Vorin_Ai/data/novip.php",
             guarded(Target::Site, [site_logic](const httplib::Request& req, httplib::Response& res) {
               send_json(res, site_logic->rewrite(req, res, false));
             }));
  post_route(s, "/zb_users/theme/Vorin_Ai/data/vip.php",
             guarded(Target::Site, [site_logic](const httplib::Request& req, httplib::Response& res) {
               send_json(res, site_logic->rewrite(req, res, true));
             }));
  // The landing page only links to the user centre.
  s.Get("/", guarded(Target::Site, [this](const httplib::Request&, httplib::Response& res) {
          res.set_content(
              "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Rewrite Desk "
              "demo site</title></head><body><p>Rewrite Desk demo site.</p><p><a href=\"" +
                  site_root() + "/Ucenter\">用户中心</a></p></body></html>\n",
              "text/html; charset=utf-8");
        }));
}

}  // namespace demo
