// SPDX-License-Identifier: MIT
#include "app/login/login.h"

#include <QCheckBox>
#include <QLineEdit>
#include <optional>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/login/remembered_login.h"
#include "app/session/update_environment.h"
#include "app/service/service_answer.h"
#include "app/ui/ui_services.h"
#include "site/login.h"
#include "platform/settings.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

// A request of the login session, on a helper thread while the window paints.
Bytes keep_painting_request(const Text& url, const WebRequestParams& params) {
  return run_keeping_ui_alive([&] { return web_request(url, params); }, WaitKind::UserRequest);
}

// A spent captcha: a new one, to be typed afresh.
void renew_captcha(const LoginPage& page) {
  page.captcha->clear();
  if (page.load_captcha) page.load_captcha();
  page.captcha->setFocus(Qt::OtherFocusReason);
}

}  // namespace

Text password_digest(const QString& password) { return site::password_digest(wide_view(password)); }

std::optional<QString> log_in(const LoginPage& page) {
  const QString account = page.account->text();
  const QString password = page.password->text();

  AccountState& state = page.session->account();
  const site::LoginForm form{utf8_of(account), password_digest(password), utf8_of(page.captcha->text())};
  const site::LoginResult result =
      site::log_in(settings::site_root(), form, state.session_cookies, keep_painting_request);
  switch (result.outcome) {
    case site::LoginOutcome::NoAnswer:
      info_box(qstr_wide(result.message));
      return std::nullopt;
    case site::LoginOutcome::Refused:
      info_box(qstr_wide(result.message));
      // A captcha the service turned down is spent: a new one, typed afresh.
      if (result.captcha_spent) renew_captcha(page);
      return std::nullopt;
    case site::LoginOutcome::MissingToken:
      state.csrf_token.clear();
      // No later request can be made without the token: the program ends, saying why.
      end_program_unasked(page.session->update_environment(), qstr_wide(result.message));
      return std::nullopt;
    case site::LoginOutcome::HalfWay:
      // The service accepted the account, then a later request failed. The login
      // session has spent its captcha and the token is void: a new captcha, so that
      // trying again can succeed.
      state.csrf_token.clear();
      renew_captcha(page);
      info_box(qstr_wide(result.message));
      return std::nullopt;
    case site::LoginOutcome::LoggedIn:
      break;
  }
  state.csrf_token = result.csrf_token;
  state.vip_expiry = result.vip_expiry;
  state.is_vip = result.is_vip;

  // "Config.ini" keeps the account in code page 936: an account the code page
  // cannot hold whole is not remembered rather than remembered wrong.
  const std::optional<Text> stored_account = exact_text_of(account);
  write_remembered_login(stored_account.value_or(Text()),
                         page.remember_account->isChecked() && stored_account.has_value(), password,
                         page.remember_password->isChecked());

  info_box(QStringLiteral("【") + qstr_wide(result.level_name) + QStringLiteral("】") + account +
           QStringLiteral(",欢迎您回来！"));

  return account;
}

}  // namespace rd::app
