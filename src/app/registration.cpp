// SPDX-License-Identifier: MIT
#include "app/registration.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <atomic>
#include <thread>

#include "app/app_state.h"
#include "app/gui_thread.h"
#include "app/login.h"
#include "app/login_window.h"
#include "app/qt_text.h"
#include "app/rewriting.h"
#include "app/ui_services.h"
#include "platform/settings.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

const char kRegisterPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=reg";

std::atomic<int> g_running{0};

struct Form {
  Utf8Text account, password, email, captcha;  // as typed
};

// The login page with its tab button selected, the new account in its box and the
// focus in the first empty field: the user goes on with the password.
void hand_over_to_login(const QPointer<QWidget>& window, const QString& account) {
  run_on_gui_thread([window, account] {
    // The box gets a text of its own, not one sharing this worker's buffer (see
    // start_registration).
    if (auto* login = qobject_cast<LoginWindow*>(window.data()))
      login->hand_over_registered_account(QString(account.constData(), account.size()));
  });
}

// Runs on the worker's own thread; the page switches and the boxes wait on the GUI thread.
void registration_worker(QPointer<QWidget> window, QPointer<QAbstractButton> button, Form form, QString account) {
  BoxOwnerScope owner(window);
  int status = 0;
  WebRequestParams params;
  params.method = HttpMethod::Post;
  params.body_text = registration_body(form.account, form.password, form.email, form.captcha);
  params.shared_cookies = &account_state().registration_cookies;
  params.status = &status;
  // The answer is read as it comes (UTF-8): the message keeps every character.
  // Running out of memory on the way counts as no answer: nothing may leave this thread.
  Utf8Text answer;
  try {
    answer = to_text(send_service_request(settings::site_root() + kRegisterPath, params));
  } catch (const std::exception&) {
    status = 0;
  }

  if (status == 0) {
    // No answer at all: say so rather than show an empty box.
    info_box(network_failure_text());
  } else if (json_value_of_utf8(answer, "code") == "0") {
    const QString message = service_message(answer, QStringLiteral("注册成功，请登录。"));
    hand_over_to_login(window, account);
    info_box(message);
    hand_over_to_login(window, account);
  } else {
    info_box(service_message(answer));
  }
  post_to_gui_thread(QCoreApplication::instance(), [button] {
    if (button) button->setEnabled(true);
    --g_running;
  });
}

}  // namespace

Text registration_body(const Utf8Text& account, const Utf8Text& password, const Utf8Text& email,
                       const Utf8Text& captcha) {
  const Text encoded_password = encode_form_value_utf8(password);
  return "username=" + encode_form_value_utf8(account) + "&password=" + encoded_password + "&passwords=" +
         encoded_password + "&email=" + encode_form_value_utf8(email) + "&vercode=" + encode_form_value_utf8(captcha);
}

void attach_registration(QWidget* login_window) {
  auto* button = login_window->findChild<QAbstractButton*>(QStringLiteral("图形按钮4"));
  if (!button) return;
  QObject::connect(button, &QAbstractButton::clicked, login_window,
                   [login_window] { start_registration(login_window); });
}

void start_registration(QWidget* login_window) {
  static const struct {
    const char* box;
    const char* message;
  } kChecks[] = {
      {"编辑框4", "请输入您要注册的账号。"},
      {"编辑框5", "请输入您注册账号的密码。"},
      {"编辑框6", "请输入您要设定的邮箱地址。"},
      {"编辑框7", "请输入验证码信息。"},
  };
  // A registration still on its way: the click has nothing to add.
  QPointer<QAbstractButton> button(login_window->findChild<QAbstractButton*>(QStringLiteral("图形按钮4")));
  if (button && !button->isEnabled()) return;
  // The boxes are read here, on the GUI thread; the worker gets their texts.
  Utf8Text values[4];
  for (int i = 0; i < 4; ++i) {
    auto* box = login_window->findChild<QLineEdit*>(QString::fromUtf8(kChecks[i].box));
    if (!box) return;
    values[i] = utf8_of(box->text());
    if (values[i].empty()) {
      info_box(QString::fromUtf8(kChecks[i].message));
      return;
    }
  }
  // The worker gets a text of its own: a copy sharing the box's buffer would be
  // released on two threads through Qt's reference count, unseen by ThreadSanitizer.
  const QString typed = login_window->findChild<QLineEdit*>(QStringLiteral("编辑框4"))->text();
  const QString account(typed.constData(), typed.size());
  if (button) button->setEnabled(false);
  ++g_running;
  std::thread(registration_worker, QPointer<QWidget>(login_window), button,
              Form{values[0], values[1], values[2], values[3]}, account)
      .detach();
}

int running_registrations() { return g_running.load(); }

}  // namespace rd::app
