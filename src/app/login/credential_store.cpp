// SPDX-License-Identifier: MIT
#include "app/login/credential_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <mutex>

#include "app/ui/ui_services.h"

namespace rd::app {
namespace {

// A single entry per service name holds the remembered password.
const QString kKey = QStringLiteral("remembered-password");
// Set by notify_store_unavailable_once; cleared only by reset_store_notice.
bool g_notice_shown = false;
std::mutex g_name_mutex;
// Empty means the default name, "RewriteDesk".
QString g_service_name;

// Runs a keychain job to its end; the store's calls are asynchronous, the login's
// use of them is not.
void run_job(QKeychain::Job& job) {
  // The job lives on the caller's stack, so it must not delete itself after finishing.
  job.setAutoDelete(false);
  QEventLoop loop;
  // Connected before start so the finish signal cannot be missed; user input is held back while
  // waiting.
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

StoreResult result_of(const QKeychain::Job& job) {
  switch (job.error()) {
    case QKeychain::NoError:
      return StoreResult::Ok;
    case QKeychain::EntryNotFound:
      return StoreResult::NotFound;
    default:
      // Every other error counts as a store that cannot be used.
      return StoreResult::Unavailable;
  }
}

}  // namespace

QString credential_service_name() {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  return g_service_name.isEmpty() ? QStringLiteral("RewriteDesk") : g_service_name;
}

void set_credential_service_name(const QString& name) {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  g_service_name = name;
}

StoreResult read_stored_password(QString& password) {
  password.clear();
  QKeychain::ReadPasswordJob job(credential_service_name());
  // No fallback to plain storage: without a working store the result is Unavailable.
  job.setInsecureFallback(false);
  job.setKey(kKey);
  run_job(job);
  const StoreResult result = result_of(job);
  if (result == StoreResult::Ok) password = job.textData();
  return result;
}

StoreResult write_stored_password(const QString& password) {
  if (password.isEmpty()) {
    QKeychain::DeletePasswordJob job(credential_service_name());
    job.setInsecureFallback(false);
    job.setKey(kKey);
    run_job(job);
    const StoreResult result = result_of(job);
    // Removing a password that was never stored counts as success, so clearing twice still gives
    // Ok.
    return result == StoreResult::NotFound ? StoreResult::Ok : result;
  }
  QKeychain::WritePasswordJob job(credential_service_name());
  job.setInsecureFallback(false);
  job.setKey(kKey);
  job.setTextData(password);
  run_job(job);
  return result_of(job);
}

void notify_store_unavailable_once() {
  if (g_notice_shown) return;
  g_notice_shown = true;
  info_box(QStringLiteral("系统的密码保管服务无法使用，本次不会记住密码。"));
}

bool store_notice_shown() { return g_notice_shown; }
void reset_store_notice() { g_notice_shown = false; }

}  // namespace rd::app
