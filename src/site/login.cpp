// SPDX-License-Identifier: MIT
#include "site/login.h"

#include "platform/md5.h"
#include "site/service_answer.h"
#include "web/text_helpers.h"

namespace rd::site {
namespace {

const char kVerifyPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=verify";
const char kUserCentrePath[] = "/Ucenter";
const char kLevelPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UpvipHtml";
const char kWatchPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UserNav&csrfToken=";
const char kCheckInPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=qiandao";

// One request's outcome. The status starts at 0 and is given to the request through params.status,
// so a request that writes no status reads as unanswered.
struct Answer {
  Utf8Text text;   // the body as it came (UTF-8)
  int status = 0;  // 0 when no HTTP answer came at all
  bool answered() const { return status != 0; }
};

// Builds the parameters for one request and hands them to `send`; a null body sends none, and the
// same cookie text is passed to every request so the login's steps share one session.
Answer request(const ServiceRequest& send, const Text& url, HttpMethod method, const Text* body,
               SharedCookieText& cookies) {
  Answer answer;
  WebRequestParams params;
  params.method = method;
  if (body) params.body_text = *body;
  params.shared_cookies = &cookies;
  params.status = &answer.status;
  answer.text = to_text(send(url, params));
  return answer;
}

// Turns UTF-8 text, such as the fixed messages, into the wide text a LoginResult carries.
WideText wide(std::string_view utf8) { return to_utf16(utf8, CodePage::Utf8); }

// A result with only an outcome and a message; the token, level, expiry and VIP fields keep their
// defaults.
LoginResult failed(LoginOutcome outcome, WideText message) {
  LoginResult result;
  result.outcome = outcome;
  result.message = std::move(message);
  return result;
}

}  // namespace

// Converts to code page 936 and back, and the round trip equals the input only when every
// character exists there. For example, an ASCII password survives and is hashed as its 936 bytes,
// while one with a character 936 lacks comes back changed and is hashed as UTF-8.
Text password_digest(std::u16string_view password) {
  const Text cp936 = from_wide(password, CodePage::Gbk936);
  if (to_wide(cp936, CodePage::Gbk936) == password) return md5_hex(cp936);
  return md5_hex(from_wide(password, CodePage::Utf8));
}

// The digest is already hexadecimal, so it goes in unencoded; savedate is always 0.
Text login_body(std::string_view account, const Text& digest, std::string_view captcha) {
  return "username=" + encode_form_value_utf8(account) + "&password=" + digest +
         "&vercode=" + encode_form_value_utf8(captcha) + "&savedate=0";
}

// The answer must first pass the strict object check. When a "code" member exists it must read as
// the code 0; without one the level alone decides. A missing, non-string or blank "levename" gives
// none.
std::optional<WideText> level_name_of(std::string_view answer) {
  const std::optional<JsonDocument> object = read_json_object(answer);
  if (!object) return std::nullopt;
  if (object->Exists("code")) {
    const std::optional<ServiceAnswer> service = read_service_answer(answer);
    if (!service || service->code != "0") return std::nullopt;
  }
  if (object->GetKind("levename") != JsonKind::String) return std::nullopt;
  WideText level = object->GetStringW(u"levename");
  if (is_blank(level)) return std::nullopt;
  return level;
}

LoginResult log_in(const Text& site_root, const LoginForm& form, SharedCookieText& cookies,
                   const ServiceRequest& send) {
  // The three requests run in order, and the first failure ends the login. The user centre is
  // fetched only after a successful verify, and the level request sends the token taken from it.
  const Text verify_body = login_body(form.account, form.digest, form.captcha);
  const Answer verify = request(send, site_root + kVerifyPath, HttpMethod::Post, &verify_body, cookies);
  if (!verify.answered()) return failed(LoginOutcome::NoAnswer, wide(kNetworkFailureText));
  // Any code other than the text "0", a missing one included, is a refusal. The user sees the
  // service's msg or the unrecognised-answer text.
  if (json_value_of_utf8(verify.text, "code") != "0") {
    LoginResult result = failed(LoginOutcome::Refused, service_message_or(verify.text));
    // The captcha counts as spent only when the message shown contains 验证码.
    result.captcha_spent = result.message.find(u"验证码") != WideText::npos;
    return result;
  }

  const Answer centre = request(send, site_root + kUserCentrePath, HttpMethod::Get, nullptr, cookies);
  // Once the verify has succeeded, a failure at any later step is HalfWay, not NoAnswer.
  if (!centre.answered()) return failed(LoginOutcome::HalfWay, wide(kNetworkFailureText));
  // The token is the text between basecrsfcode:' and the next quote in the user centre's page; an
  // empty token stops the login with MissingToken.
  const Text token = text_between_utf8(centre.text, "basecrsfcode:'", "'");
  if (token.empty()) return failed(LoginOutcome::MissingToken, wide(kMissingTokenText));

  const Text level_body = "csrfToken=" + token;
  const Answer level = request(send, site_root + kLevelPath, HttpMethod::Post, &level_body, cookies);
  if (!level.answered()) return failed(LoginOutcome::HalfWay, wide(kNetworkFailureText));
  // A level that cannot be read neither greets "【】" nor takes a paying account
  // for a free one: the login is not finished, and can be tried again.
  std::optional<WideText> level_name = level_name_of(level.text);
  if (!level_name) {
    // The service's own refusal says why in its "msg"; anything else is unreadable.
    const std::optional<ServiceAnswer> refusal = read_service_answer(level.text);
    return failed(LoginOutcome::HalfWay,
                  refusal && refusal->code != "0" ? service_message_or(level.text) : wide(kUnrecognisedAnswerText));
  }
  LoginResult result;
  result.outcome = LoginOutcome::LoggedIn;
  result.csrf_token = token;
  // The expiry is a date shown as it came.
  result.vip_expiry = utf8_to_gbk(json_value_of_utf8(level.text, "utime"));
  // The level name must equal VIP会员 exactly; any other level counts as a free account.
  result.is_vip = *level_name == u"VIP会员";
  result.level_name = std::move(*level_name);
  return result;
}

WatchVerdict watch_login(const Text& site_root, const Text& csrf_token, SharedCookieText& cookies,
                         const ServiceRequest& send) {
  const Answer answer = request(send, site_root + kWatchPath + csrf_token, HttpMethod::Get, nullptr, cookies);
  // No answer or a status of 500 or above keeps watching. For example, a 404 page fails
  // read_service_answer and keeps watching, {"code":"0"} keeps watching, and {"code":1} logs out.
  if (!answer.answered() || answer.status >= 500) return WatchVerdict::KeepWatching;
  const std::optional<ServiceAnswer> service = read_service_answer(answer.text);
  if (!service || service->code == "0") return WatchVerdict::KeepWatching;
  return WatchVerdict::LoggedOut;
}

WideText check_in(const Text& site_root, SharedCookieText& cookies, const ServiceRequest& send) {
  // Posts with no body; any answer, whatever its code, is shown through its msg or the fallback
  // text.
  const Answer answer = request(send, site_root + kCheckInPath, HttpMethod::Post, nullptr, cookies);
  if (!answer.answered()) return wide(kNetworkFailureText);
  // The check-in answer is read as it comes (UTF-8), without code-page conversion.
  return service_message_or(answer.text);
}

}  // namespace rd::site
