// SPDX-License-Identifier: MIT
#include "app/login/remembered_login.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "app/login/credential_store.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

const char kSection[] = "User";
const char kAccountKey[] = "username";
const char kPasswordKey[] = "pass";

std::mutex g_folder_mutex;
std::string g_folder;

bool path_writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

Text scramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 1); }
Text unscramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 0); }

bool path_exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

bool g_write_notice_shown = false;

// Tells the user once per run that the account cannot be remembered.
void notify_settings_unwritable_once(const std::string& path) {
  if (g_write_notice_shown) return;
  g_write_notice_shown = true;
  info_box(QStringLiteral("设置文件“") + QFile::decodeName(path.c_str()) +
           QStringLiteral("”无法写入，本次不会记住账号和密码。"));
}

}  // namespace

PasswordStore system_password_store() { return {read_stored_password, write_stored_password}; }

std::string choose_settings_read_file(const std::string& exe_dir, const std::string& user_config_dir,
                                      bool (*writable)(const std::string& path),
                                      bool (*exists)(const std::string& path)) {
  const std::string written = choose_settings_file(exe_dir, user_config_dir, writable);
  if (exists(written)) return written;
  // Not written by this program yet (an installed copy, a read-only file handed
  // over with the program): the file beside the program still holds the account.
  const std::string beside = exe_dir + "/Config.ini";
  return exists(beside) ? beside : written;
}
std::string choose_settings_file(const std::string& exe_dir, const std::string& user_config_dir,
                                 bool (*writable)(const std::string& path)) {
  const std::string beside = exe_dir + "/Config.ini";
  // The file is replaced through a temporary file beside it, so the folder must be
  // writable too, not only an existing file.
  if (writable(exe_dir) && (!QFileInfo::exists(QString::fromStdString(beside)) || writable(beside))) return beside;
  return user_config_dir + "/rewrite-desk/Config.ini";
}

std::string settings_file_path() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!g_folder.empty()) return g_folder + "/Config.ini";
  }
  const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const std::string path = choose_settings_file(own_executable_dir(), config_home.toStdString(), path_writable);
  if (!path.starts_with(own_executable_dir() + "/")) QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  return path;
}

std::string settings_read_path() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!g_folder.empty()) return g_folder + "/Config.ini";
  }
  const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return choose_settings_read_file(own_executable_dir(), config_home.toStdString(), path_writable, path_exists);
}

void set_settings_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_folder = folder;
}

RememberedLogin read_remembered_login(const PasswordStore& store) {
  RememberedLogin out;
  const std::string path = settings_read_path();
  out.account = unscramble(ini_read(path, kSection, kAccountKey));
  // An older version kept the password in the file, in code page 936.
  const QString old_password = qstr(unscramble(ini_read(path, kSection, kPasswordKey)));
  if (!old_password.isEmpty()) {
    // A password in the file: move it into the store, and take it out of the file
    // only once the store has it (else it would be lost for good).
    out.password = old_password;
    out.moved_from_file = true;
    if (store.write(old_password) == StoreResult::Ok) {
      ini_write(settings_file_path(), kSection, kPasswordKey, "");
    } else {
      out.store_unavailable = true;
    }
    return out;
  }
  if (store.read(out.password) == StoreResult::Unavailable) out.store_unavailable = true;
  return out;
}

void write_remembered_login(const Text& account, bool remember_account, const QString& password, bool remember_password,
                            const PasswordStore& store) {
  const std::string read_path = settings_read_path();
  const std::string path = settings_file_path();
  const StoreResult stored = store.write(remember_password ? password : QString());
  // The file's "pass" is blanked, except for an older file's password that is still
  // the one typed while the store cannot take it: it stays where it was.
  const bool keep_old = remember_password && stored != StoreResult::Ok &&
                        qstr(unscramble(ini_read(read_path, kSection, kPasswordKey))) == password;
  const Text old_value = keep_old ? ini_read(read_path, kSection, kPasswordKey) : Text();
  const bool written = ini_write(path, kSection, kAccountKey, remember_account ? scramble(account) : Text()) &&
                       ini_write(path, kSection, kPasswordKey, old_value);
  if (!written && (remember_account || remember_password)) notify_settings_unwritable_once(path);
  if (stored == StoreResult::Unavailable && remember_password) notify_store_unavailable_once();
}

bool settings_notice_shown() { return g_write_notice_shown; }
void reset_settings_notice() { g_write_notice_shown = false; }

}  // namespace rd::app
