/*
 * Logs a user in with three requests in a row that share the account's session cookies: a verify
 * post of the account, password digest and captcha; a fetch of the user centre page for the csrf
 * token; and a level request that carries that token. Each request runs on a helper thread through
 * run_keeping_ui_alive, so the window keeps painting meanwhile. A step that gets no HTTP answer,
 * or a verify answer whose code is not "0", shows a box and returns nullptr. Only when every step
 * succeeds are the token, expiry and VIP flag stored, the login remembered, the user greeted and
 * the main window swapped in.
 */
#include "app/login.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/app_state.h"
#include "app/keep_painting.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/remembered_login.h"
#include "app/shutdown.h"
#include "app/ui_services.h"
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
  Text text;       // the body, turned into code page 936
  bool answered;   // false when no HTTP answer came at all
};

// One request of the login session, on a helper thread while the window paints.
Answer session_request(const char* path, int method, const Text* body) {
  const Text url = settings::site_root() + path;
  int status = 0;
  // The lambda writes status on the helper thread. It is read only after run_keeping_ui_alive has
  // joined that thread, so the read sees the write.
  const Bytes raw = run_keeping_ui_alive([&] {
    WebRequestParams params;
    params.method = method;
    if (body) params.body_text = *body;
    params.shared_cookies = &account_state().session_cookies;
    params.status = &status;
    return web_request(url, params);
  });
  // A status of 0 means no HTTP answer came at all; any status, even an error code, counts as
  // answered.
  return {utf8_to_gbk(to_text(raw)), status != 0};
}

}  // namespace

QString network_failure_text() { return QStringLiteral("网络连接失败，请检查网络后重试。"); }

MainWindow* log_in(LoginWindow& window) {
  const QString account_q = window.account_edit()->text();
  const Text account = text_of(account_q);
  const Text password = text_of(window.password_edit()->text());
  const Text captcha = text_of(window.captcha_edit()->text());
  const Text digest = md5_hex(password);  // the bytes of the password in code page 936

  // The account and the captcha are percent-encoded, so "&", "+", "%" and
  // non-ASCII characters reach the service intact.
  const Text verify_body = "username=" + encode_form_value(account) + "&password=" + digest +
                           "&vercode=" + encode_form_value(captcha) + "&savedate=0";
  const Answer verify = session_request(kVerifyPath, 1, &verify_body);
  if (!verify.answered) {
    info_box(network_failure_text());
    return nullptr;
  }
  // Any code other than exactly "0" is a refusal, and the service's own "msg" is shown.
  if (json_value_of(verify.text, "code") != "0") {
    info_box(qstr(unescape_text(json_value_of(verify.text, "msg"))));
    return nullptr;
  }

  const Answer centre = session_request(kUserCentrePath, 0, nullptr);
  if (!centre.answered) {
    info_box(network_failure_text());
    return nullptr;
  }
  AccountState& state = account_state();
  // The token is the text between "basecrsfcode:'" and the next "'" of the user centre page.
  state.csrf_token = text_between(centre.text, "basecrsfcode:'", "'");
  if (state.csrf_token.empty()) terminate_process_by_name();

  const Text level_body = "csrfToken=" + state.csrf_token;
  const Answer level = session_request(kLevelPath, 1, &level_body);
  if (!level.answered) {
    info_box(network_failure_text());
    return nullptr;
  }
  state.vip_expiry = json_value_of(level.text, "utime");
  const Text level_name = unescape_text(json_value_of(level.text, "levename"));
  // VIP only on an exact match with this code page 936 text.
  state.is_vip = level_name == gbk("VIP会员");

  // Reached only after all three requests have answered, so a failed login never changes what is
  // remembered.
  write_remembered_login(account, window.remember_account_box()->isChecked(), password,
                         window.remember_password_box()->isChecked());

  info_box(QStringLiteral("【") + qstr(level_name) + QStringLiteral("】") + account_q +
           QStringLiteral(",欢迎您回来！"));

  auto* main = new MainWindow;
  main->show();
  main->set_account(account_q);
  // The main window is shown before the login window hides. deleteLater defers the deletion, so
  // the caller's reference to the window stays usable until control returns to the event loop.
  window.hide();
  window.deleteLater();
  return main;
}

}  // namespace rd::app
