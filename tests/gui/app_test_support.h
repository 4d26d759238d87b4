// SPDX-License-Identifier: MIT
#pragma once
// Shared pieces of the client's GUI tests: a recorder behind the message-box and
// browser seams, a settings folder and a credential-store name of each test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <vector>

#include "app/login/credential_store.h"
#include "app/login/remembered_login.h"
#include "app/ui/ui_services.h"
#include "app/session/session.h"

namespace rd::test {

struct RecordedBox {
  app::BoxRequest request;
  bool on_gui_thread = false;
};

class UiRecorder {
 public:
  UiRecorder() {
    app::set_message_box_handler([this](const app::BoxRequest& r) {
      boxes.push_back({r, QThread::currentThread() == qApp->thread()});
      return answer;
    });
    app::set_browser_handler([this](const QUrl& url) { opened.push_back(url); });
  }
  ~UiRecorder() {
    app::set_message_box_handler({});
    app::set_browser_handler({});
  }
  std::vector<QString> texts() const {
    std::vector<QString> out;
    for (const auto& b : boxes) out.push_back(b.request.text);
    return out;
  }

  std::vector<RecordedBox> boxes;
  std::vector<QUrl> opened;
  app::BoxAnswer answer = app::BoxAnswer::Ok;
};

// Gives the test its own session (account, update and history records), "Config.ini"
// folder, history file and credential-store service, and a
// site root on a loopback port where nothing listens (every request fails at once).
// The update check finds no update text there and counts the connection as up, so
// the login window is shown.
class IsolatedSettings {
 public:
  IsolatedSettings() {
    app::set_settings_folder(dir.path().toStdString());
    session.history().set_file(history_path());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    service = QStringLiteral("RewriteDesk-test-%1-%2-%3")
                  .arg(::getpid())
                  .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()));
    app::set_credential_service_name(service);
    qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
    qputenv("REWRITE_DESK_UPDATE_URL", "http://127.0.0.1:9/gx.txt");
    session.update_environment().connection_test = [] { return true; };
  }
  ~IsolatedSettings() {
    app::write_stored_password(QString());
    app::set_settings_folder({});
    app::set_credential_service_name({});
  }
  QString config_path() const { return dir.path() + QStringLiteral("/Config.ini"); }
  QString history_path() const { return dir.path() + QStringLiteral("/history.sqlite3"); }

  QTemporaryDir dir;
  QString service;
  // After the folder: it goes first, its history file closed.
  app::Session session;
};

// True when a Secret Service answers (the test script starts one).
inline bool credential_store_reachable() {
  QString ignored;
  return app::read_stored_password(ignored) != app::StoreResult::Unavailable;
}

// A window's control by object name (a test failure when there is none).
template <class W = QWidget>
W* control(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Lets deleteLater() take effect.
inline void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Deletes every top-level window of the given classes, all picked before any is
// deleted: a main window takes the windows it owns with it (the history window, made
// hidden ahead), and those are top-level widgets of their own in the same list.
template <class... Windows>
void delete_windows() {
  std::vector<QPointer<QWidget>> doomed;
  for (QWidget* w : QApplication::topLevelWidgets())
    if ((qobject_cast<Windows*>(w) || ...)) doomed.emplace_back(w);
  for (const QPointer<QWidget>& w : doomed) delete w.data();
}

}  // namespace rd::test
