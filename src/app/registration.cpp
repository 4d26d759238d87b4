#include "app/registration.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>
#include <atomic>
#include <thread>

#include "app/app_state.h"
#include "app/gui_thread.h"
#include "app/login.h"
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
  Text account, password, email, captcha;
};

void show_login_page(const QPointer<QTabWidget>& pages) {
  // Only the page changes; the tab buttons keep their pictures.
  run_on_gui_thread([pages] {
    if (pages) pages->setCurrentIndex(0);
  });
}

// Runs on the worker's own thread; the page switches and the boxes wait on the GUI thread.
void registration_worker(QPointer<QTabWidget> pages, Form form) {
  int status = 0;
  WebRequestParams params;
  params.method = 1;
  params.body_text = registration_body(form.account, form.password, form.email, form.captcha);
  params.shared_cookies = &account_state().registration_cookies;
  params.status = &status;
  const Text answer = utf8_to_gbk(to_text(send_service_request(settings::site_root() + kRegisterPath, params)));

  if (status == 0) {
    // No answer at all: say so rather than show an empty box.
    info_box(network_failure_text());
  } else {
    const QString message = qstr(unescape_text(json_value_of(answer, "msg")));
    if (json_value_of(answer, "code") == "0") {
      show_login_page(pages);
      info_box(message);
      show_login_page(pages);
    } else {
      info_box(message);
    }
  }
  post_to_gui_thread(QCoreApplication::instance(), [] { --g_running; });
}

}  // namespace

Text registration_body(const Text& account, const Text& password, const Text& email, const Text& captcha) {
  const Text encoded_password = encode_form_value(password);
  return "username=" + encode_form_value(account) + "&password=" + encoded_password + "&passwords=" +
         encoded_password + "&email=" + encode_form_value(email) + "&vercode=" + encode_form_value(captcha);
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
  // The boxes are read here, on the GUI thread; the worker gets their texts.
  Text values[4];
  for (int i = 0; i < 4; ++i) {
    auto* box = login_window->findChild<QLineEdit*>(QString::fromUtf8(kChecks[i].box));
    if (!box) return;
    values[i] = text_of(box->text());
    if (values[i].empty()) {
      info_box(QString::fromUtf8(kChecks[i].message));
      return;
    }
  }
  QPointer<QTabWidget> pages(login_window->findChild<QTabWidget*>(QStringLiteral("高级选择夹1")));
  ++g_running;
  std::thread(registration_worker, pages, Form{values[0], values[1], values[2], values[3]}).detach();
}

int running_registrations() { return g_running.load(); }

}  // namespace rd::app
