// SPDX-License-Identifier: MIT
#include "app/login/login.h"

#include <QCheckBox>
#include <QJsonObject>
#include <QLineEdit>
#include <optional>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/login/remembered_login.h"
#include "app/service/service_answer.h"
#include "app/ui/ui_services.h"
#include "platform/md5.h"
#include "platform/settings.h"
#include "web/text_helpers.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

const char kVerifyPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=verify";
const char kUserCentrePath[] = "/Ucenter";
const char kLevelPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UpvipHtml";

struct Answer {
  Utf8Text text;  // the body as it came (UTF-8)
  bool answered;  // false when no HTTP answer came at all
};

// One request of the login session, on a helper thread while the window paints.
Answer session_request(SharedCookieText& cookies, const char* path, HttpMethod method, const Text* body) {
  const Text url = settings::site_root() + path;
  int status = 0;
  const Bytes raw = run_keeping_ui_alive(
      [&] {
        WebRequestParams params;
        params.method = method;
        if (body) params.body_text = *body;
        params.shared_cookies = &cookies;
        params.status = &status;
        return web_request(url, params);
      },
      WaitKind::UserRequest);
  return {to_text(raw), status != 0};
}

// A spent captcha: a new one, to be typed afresh.
void renew_captcha(const LoginPage& page) {
  page.captcha->clear();
  if (page.load_captcha) page.load_captcha();
  page.captcha->setFocus(Qt::OtherFocusReason);
}

// The service accepted the account, then a later request got no answer (or none
// that could be read). The login session has spent its captcha and the token may be
// half set: clear the token and load a new captcha, so that trying again can
// succeed, and say `why`.
void reset_half_way_login(const LoginPage& page, const QString& why = network_failure_text()) {
  page.session->account().csrf_token.clear();
  renew_captcha(page);
  info_box(why);
}

// The level name of a level answer that is the service's JSON with a level in it.
// A "code" other than 0 is the service saying no; an answer without a readable
// level is not one to greet with or to take the account's kind from.
std::optional<QString> level_name_of(const Utf8Text& answer) {
  const std::optional<QJsonObject> object = read_json_object(answer);
  if (!object) return std::nullopt;
  if (object->contains(QStringLiteral("code"))) {
    const std::optional<ServiceAnswer> service = read_service_answer(answer);
    if (!service || service->code != QLatin1String("0")) return std::nullopt;
  }
  const QJsonValue level = object->value(QStringLiteral("levename"));
  if (!level.isString() || level.toString().trimmed().isEmpty()) return std::nullopt;
  return level.toString();
}

}  // namespace

Text password_digest(const QString& password) {
  if (const std::optional<Text> cp936 = exact_text_of(password)) return md5_hex(*cp936);
  return md5_hex(utf8_of(password));
}

std::optional<QString> log_in(const LoginPage& page) {
  const QString account = page.account->text();
  const QString password = page.password->text();
  const QString captcha = page.captcha->text();

  // The account and the captcha go as typed, percent-encoded as UTF-8, so "&",
  // "+", "%" and every character outside code page 936 reach the service intact.
  const Text verify_body = "username=" + encode_form_value_utf8(utf8_of(account)) +
                           "&password=" + password_digest(password) +
                           "&vercode=" + encode_form_value_utf8(utf8_of(captcha)) + "&savedate=0";
  AccountState& state = page.session->account();
  const Answer verify = session_request(state.session_cookies, kVerifyPath, HttpMethod::Post, &verify_body);
  if (!verify.answered) {
    info_box(network_failure_text());
    return std::nullopt;
  }
  if (json_value_of_utf8(verify.text, "code") != "0") {
    const QString message = service_message(verify.text);
    info_box(message);
    // A captcha the service turned down is spent: a new one, typed afresh.
    if (message.contains(QStringLiteral("验证码"))) {
      renew_captcha(page);
    }
    return std::nullopt;
  }

  const Answer centre = session_request(state.session_cookies, kUserCentrePath, HttpMethod::Get, nullptr);
  if (!centre.answered) {
    reset_half_way_login(page);
    return std::nullopt;
  }
  state.csrf_token = text_between_utf8(centre.text, "basecrsfcode:'", "'");
  if (state.csrf_token.empty()) {
    // No later request can be made without the token: the program ends, saying why.
    end_program_unasked(page.session->update_environment(), missing_token_text());
    return std::nullopt;
  }

  const Text level_body = "csrfToken=" + state.csrf_token;
  const Answer level = session_request(state.session_cookies, kLevelPath, HttpMethod::Post, &level_body);
  if (!level.answered) {
    reset_half_way_login(page);
    return std::nullopt;
  }
  // A level that cannot be read neither greets "【】" nor takes a paying account
  // for a free one: the login is not finished, and can be tried again.
  const std::optional<QString> level_name = level_name_of(level.text);
  if (!level_name) {
    // The service's own refusal says why in its "msg"; anything else is unreadable.
    const std::optional<ServiceAnswer> refusal = read_service_answer(level.text);
    reset_half_way_login(page, refusal && refusal->code != QLatin1String("0") ? service_message(level.text)
                                                                              : unrecognised_answer_text());
    return std::nullopt;
  }
  // The expiry is a date the main window shows as it came.
  state.vip_expiry = utf8_to_gbk(json_value_of_utf8(level.text, "utime"));
  state.is_vip = *level_name == QStringLiteral("VIP会员");

  // "Config.ini" keeps the account in code page 936: an account the code page
  // cannot hold whole is not remembered rather than remembered wrong.
  const std::optional<Text> stored_account = exact_text_of(account);
  write_remembered_login(stored_account.value_or(Text()),
                         page.remember_account->isChecked() && stored_account.has_value(), password,
                         page.remember_password->isChecked());

  info_box(QStringLiteral("【") + *level_name + QStringLiteral("】") + account + QStringLiteral(",欢迎您回来！"));

  return account;
}

}  // namespace rd::app
