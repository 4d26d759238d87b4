// SPDX-License-Identifier: MIT
// The title service: an account host with the login, and a title host with the
// suggestion call. Answers are UTF-8 JSON (the client converts from UTF-8 and looks
// for the refusal wording as plain text).
#include <sodium.h>

#include "server_impl.h"
#include "text_util.h"
#include "title_maker.h"

namespace demo {

namespace {

constexpr char kTitleCookie[] = ".ASPXAUTH";

// Builds {"Code":n,"Msg":"…","RData":[…]}; for example title_answer(2, "x") gives
// {"Code":2,"Msg":"x","RData":[]}. Msg and each title go through utf8_json_string, so non-ASCII
// text stays as UTF-8 bytes, which is what the client reads.
std::string title_answer(int code, const std::string& msg, const std::vector<std::string>& titles = {}) {
  std::string out = "{\"Code\":" + std::to_string(code) + ",\"Msg\":" + utf8_json_string(msg) + ",\"RData\":[";
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i) out += ',';
    out += utf8_json_string(titles[i]);
  }
  return out + "]}";
}

// Different lengths fail before any bytes are compared; sodium_memcmp takes the same time wherever
// equal-length inputs differ.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void DemoServer::Impl::install_title_routes() {
  post_route(*title_account, "/Account/Login/LoginIn",
             guarded(Target::Title, [this](const httplib::Request& req, httplib::Response& res) {
               FormFields f = parse_form(req.body);
               const auto& name = options.title_account_name;
               const auto& password = options.title_account_password;
               // Both account options are optional; when either is unset, every login is refused
               // with code 1.
               bool ok = name && password && same_secret(form_value(f, "userName"), *name) &&
                         same_secret(form_value(f, "userPwd"), *password);
               if (!ok) {
                 send_json(res, "{\"Code\":1,\"Msg\":" + utf8_json_string("用户名或密码错误") + "}");
                 return;
               }
               // The session token is 48 upper-case hex characters. It is stored with its creation
               // time before the cookie is sent, so the next Prose call finds it.
               std::string token = random_token(48, "0123456789ABCDEF");
               store.insert_title_session(token, now_seconds());
               res.set_header("Set-Cookie", std::string(kTitleCookie) + "=" + token + "; path=/; HttpOnly");
               send_json(res, "{\"Code\":0,\"Msg\":" + utf8_json_string("登录成功") + "}");
             }));

  post_route(*title, "/Tools/ProseTitle/Prose",
             guarded(Target::Title, [this](const httplib::Request& req, httplib::Response& res) {
               auto cookies = parse_cookie_header(req.get_header_value("Cookie"));
               auto it = cookies.find(kTitleCookie);
               // A missing cookie and an unknown token get the same code -1, and the body is not
               // parsed.
               if (it == cookies.end() || !store.title_session_exists(it->second)) {
                 send_json(res, title_answer(-1, "请先登录"));
                 return;
               }
               FormFields f = parse_form(req.body);
               std::string kind_text = form_value(f, "proseType");
               // Only exactly "1" or "2" passes; an absent field reads as "" and gets code 3.
               if (kind_text != "1" && kind_text != "2") {
                 send_json(res, title_answer(3, "请选择标题类型"));
                 return;
               }
               int kind = kind_text == "1" ? 1 : 2;
               // "keys[]" values come before "keys" values; the order matters because make_titles
               // pairs the first two known keywords.
               std::vector<std::string> keys = form_values(f, "keys[]");
               for (std::string& k : form_values(f, "keys")) keys.push_back(std::move(k));

               std::string today = local_date(now_seconds());
               bool exhausted;
               {
                 std::lock_guard<std::mutex> lock(switches_mutex);
                 exhausted = title_exhausted;
               }
               const std::string quota_text = "您的每日可使用次数已用完，请明天再来";
               // Either the admin switch or a used count already at the quota refuses with code 4
               // before any title is made.
               if (exhausted || store.title_used(today) >= options.title_daily_quota) {
                 send_json(res, title_answer(4, quota_text));
                 return;
               }
               std::vector<std::string> titles = make_titles(keys, kind);
               // Unknown keywords are answered before title_use, so such a request does not count
               // against the day's quota.
               if (titles.empty()) {
                 send_json(res, title_answer(2, "这些关键词暂时没有收录"));
                 return;
               }
               // The count is asked for again through title_use after the read above; a false
               // answer gives the same code-4 reply as the read check.
               if (!store.title_use(today, options.title_daily_quota)) {
                 send_json(res, title_answer(4, quota_text));
                 return;
               }
               send_json(res, title_answer(0, "", titles));
             }));
}

}  // namespace demo
