// SPDX-License-Identifier: MIT
#include "app/login/registration.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <atomic>
#include <thread>

#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "platform/settings.h"
#include "site/registration.h"

namespace rd::app {
namespace {

std::atomic<int> g_running{0};

// The login page with its tab button selected, the new account in its box and the
// focus in the first empty field: the user goes on with the password.
void hand_over_to_login(const RegistrationPage& page, const QString& account) {
  run_on_gui_thread([window = page.window, hand_over = page.hand_over, account] {
    // The box gets a text of its own, not one sharing this worker's buffer (see
    // start_registration).
    if (window && hand_over) hand_over(QString(account.constData(), account.size()));
  });
}

// Runs on the worker's own thread; the page switches and the boxes wait on the GUI thread.
void registration_worker(RegistrationPage page, site::RegistrationForm form, QString account) {
  BoxOwnerScope owner(page.window);
  const site::RegistrationResult result = site::register_account(settings::site_root(), form, *page.cookies);
  const QString message = qstr_wide(result.message);
  if (result.outcome == site::RegistrationOutcome::Registered) {
    hand_over_to_login(page, account);
    info_box(message);
    hand_over_to_login(page, account);
  } else {
    info_box(message);
  }
  post_to_gui_thread(QCoreApplication::instance(), [button = page.button] {
    if (button) button->setEnabled(true);
    --g_running;
  });
}

}  // namespace

void attach_registration(const RegistrationPage& page) {
  if (!page.button || !page.window) return;
  QObject::connect(page.button, &QAbstractButton::clicked, page.window, [page] { start_registration(page); });
}

void start_registration(const RegistrationPage& page) {
  const struct {
    QLineEdit* box;
    const char* message;
  } checks[] = {
      {page.account, "请输入您要注册的账号。"},
      {page.password, "请输入您注册账号的密码。"},
      {page.email, "请输入您要设定的邮箱地址。"},
      {page.captcha, "请输入验证码信息。"},
  };
  // A registration still on its way: the click has nothing to add.
  if (page.button && !page.button->isEnabled()) return;
  // The boxes are read here, on the GUI thread; the worker gets their texts.
  Utf8Text values[4];
  for (int i = 0; i < 4; ++i) {
    if (!checks[i].box) return;
    values[i] = utf8_of(checks[i].box->text());
    if (values[i].empty()) {
      info_box(QString::fromUtf8(checks[i].message));
      return;
    }
  }
  // The worker gets a text of its own: a copy sharing the box's buffer would be
  // released on two threads through Qt's reference count, unseen by ThreadSanitizer.
  const QString typed = page.account->text();
  const QString account(typed.constData(), typed.size());
  if (page.button) page.button->setEnabled(false);
  ++g_running;
  std::thread(registration_worker, page, site::RegistrationForm{values[0], values[1], values[2], values[3]}, account)
      .detach();
}

int running_registrations() { return g_running.load(); }

}  // namespace rd::app
