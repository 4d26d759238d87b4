// SPDX-License-Identifier: MIT
#include "app/update/update_check.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/session/shutdown.h"
#include "app/ui/ui_services.h"
#include "update/update_info.h"
#include "app/update/update_trace.h"
#include "app/update/update_window.h"
#include "platform/internet.h"
#include "platform/settings.h"

namespace rd::app {
namespace {

constexpr long kConnectionTestTimeoutMs = 10000;

// The "正在检查更新…" window: it comes up when the check has kept the user waiting
// for UpdateEnvironment::checking_notice_delay_ms, centred where the login window
// will show, and goes when the check is over.
class CheckingNotice {
 public:
  CheckingNotice(const QWidget& login_window, int delay_ms) : centre_(login_window.geometry().center()) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { show(); });
    timer_.start(delay_ms);
  }
  ~CheckingNotice() { close(); }

  void close() {
    timer_.stop();
    delete window_.data();
  }

 private:
  void show() {
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    window->setObjectName(QStringLiteral("update_check_notice"));
    window->setWindowTitle(QStringLiteral("智能洗稿助手"));
    window->setAccessibleName(QStringLiteral("正在检查更新"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* label = new QLabel(QStringLiteral("正在检查更新…"), window);
    label->setObjectName(QStringLiteral("标签_正在检查更新"));
    label->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(window);
    bar->setObjectName(QStringLiteral("进度条_正在检查更新"));
    bar->setRange(0, 0);  // no end known: the bar runs to and fro
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    bar->setAccessibleName(QStringLiteral("正在检查更新"));
    layout->addWidget(label);
    layout->addWidget(bar);
    window->setFixedSize(260, 96);
    window->move(centre_ - QPoint(130, 48));
    window->show();
    window_ = window;
  }

  QPoint centre_;
  QTimer timer_;
  QPointer<QWidget> window_;
};

}  // namespace

bool internet_connection_works() {
  if (!internet::get_connected_state()) return false;
  auto session = internet::open_session("Agent");
  if (!session) return false;
  session->set_timeouts(kConnectionTestTimeoutMs, kConnectionTestTimeoutMs);
  return internet::open_url(session, settings::connectivity_url(), {}, internet::kFlagsUncached) != nullptr;
}

internet::FetchResult fetch_update_text() {
  return internet::fetch_uncached(settings::update_url(), "Agent", 0, kMaxUpdateTextBytes);
}

namespace {

// The environment's connection test, or the program's own.
std::function<bool()> connection_test(const UpdateEnvironment& environment) {
  std::function<bool()> test = environment.connection_test;
  if (!test) test = [] { return internet_connection_works(); };
  return test;
}

}  // namespace

UpdateCheckRequests start_update_check_requests(Session& session) {
  UpdateCheckRequests ahead;
  ahead.update_text = std::async(std::launch::async, [] { return fetch_update_text(); });
  // Taken now, on this thread: the environment may be changed later only here.
  ahead.connection_test = std::async(std::launch::async, connection_test(session.update_environment()));
  return ahead;
}

UpdateCheckResult check_for_update(Session& session, QWidget& login_window, UpdateCheckRequests ahead) {
  UpdateState& state = session.update();
  UpdateEnvironment& environment = session.update_environment();

  // The requests block this thread; the windows keep painting meanwhile, and a
  // long wait shows why nothing else does.
  CheckingNotice notice(login_window, environment.checking_notice_delay_ms);
  const internet::FetchResult fetched =
      run_keeping_ui_alive([&] { return ahead.update_text.valid() ? ahead.update_text.get() : fetch_update_text(); });
  const bool fetch_ok = fetch_succeeded(fetched.status);
  state.update_info = fetch_ok ? to_text(fetched.body) : Text();
  const std::function<bool()> test = ahead.connection_test.valid() ? nullptr : connection_test(environment);
  const bool connected =
      run_keeping_ui_alive([&] { return ahead.connection_test.valid() ? ahead.connection_test.get() : test(); });
  notice.close();

  if (!connected) {
    update_trace(QStringLiteral("no connection"));
    info_box(QStringLiteral("您未联网，暂时无法使用此服务。"));
    // Nothing would ever show or end the hidden login window.
    environment.end_program();
    return UpdateCheckResult::NoConnection;
  }

  if (fetched.too_large) {
    // Never silently "no update": the user learns why none was offered.
    update_trace(QStringLiteral("update text too large"));
    info_box(QStringLiteral("更新信息超过 1 MB，无法读取，本次不检查更新。"));
  }
  const UpdateInfo info = read_update_info(state.update_info);
  if (!update_offered(fetch_ok, info)) {
    login_window.show();
    update_trace(QStringLiteral("login shown"));
    return UpdateCheckResult::LoginShown;
  }

  const QString question = QStringLiteral("软件版本已更新至：") + qstr(info.version) + QStringLiteral("，是否更新？");
  if (message_box({question, QStringLiteral("信息："), BoxIcon::None, BoxButtons::YesNo}) != BoxAnswer::Yes) {
    update_trace(QStringLiteral("declined"));
    // The old version cannot go on; the user learns that before the program ends.
    end_program_unasked(environment, QStringLiteral("您选择了暂不更新。当前版本已无法继续使用，程序即将退出。"));
    return UpdateCheckResult::Declined;
  }

  auto* window = new UpdateWindow(session);  // ordinary, non-modal, no owner
  window->show();
  login_window.hide();
  login_window.deleteLater();
  update_trace(QStringLiteral("update window shown"));
  return UpdateCheckResult::HandedOver;
}

}  // namespace rd::app
