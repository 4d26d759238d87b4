/*
 * Keeps the remembered account and password between runs: the account goes scrambled into
 * Config.ini, and the password goes into the credential store. The settings file sits beside the
 * executable when that folder can be written, else under the user's config folder, unless
 * set_settings_folder fixed a folder first. Reading moves any password still found in the file
 * into the store and blanks it there.
 */
#include "app/remembered_login.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "app/credential_store.h"
#include "app/qt_text.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

const char kSection[] = "User";
const char kAccountKey[] = "username";
const char kPasswordKey[] = "pass";

// Guards g_folder, which may be set from one thread while another resolves the path; empty means
// no folder was fixed.
std::mutex g_folder_mutex;
std::string g_folder;

bool path_writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

Text scramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 1); }
Text unscramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 0); }

}  // namespace

std::string choose_settings_file(const std::string& exe_dir, const std::string& user_config_dir,
                                 bool (*writable)(const std::string& path)) {
  const std::string beside = exe_dir + "/Config.ini";
  // The file is replaced through a temporary file beside it, so the folder must be
  // writable too, not only an existing file.
  if (writable(exe_dir) && (!QFileInfo::exists(QString::fromStdString(beside)) || writable(beside))) return beside;
  // For example, with a read-only exe_dir and a config home of "/home/u/.config", the result is
  // "/home/u/.config/rewrite-desk/Config.ini".
  return user_config_dir + "/rewrite-desk/Config.ini";
}

std::string settings_file_path() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    // A fixed folder wins outright; it is neither checked for writability nor created here.
    if (!g_folder.empty()) return g_folder + "/Config.ini";
  }
  const QString config_home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const std::string path = choose_settings_file(own_executable_dir(), config_home.toStdString(), path_writable);
  // Only the fallback location may lack its folder, so only that one is created.
  if (!path.starts_with(own_executable_dir() + "/")) QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
  return path;
}

void set_settings_folder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_folder = folder;
}

RememberedLogin read_remembered_login() {
  RememberedLogin out;
  const std::string path = settings_file_path();
  out.account = unscramble(ini_read(path, kSection, kAccountKey));
  // An older version kept the password in the file, in code page 936.
  const QString old_password = qstr(unscramble(ini_read(path, kSection, kPasswordKey)));
  if (!old_password.isEmpty()) {
    // A password in the file: move it into the store and take it out of the file.
    out.password = old_password;
    out.moved_from_file = true;
    // The file entry is blanked below even when the store failed, leaving the password only in the
    // returned value.
    if (write_stored_password(old_password) == StoreResult::Unavailable) out.store_unavailable = true;
    ini_write(path, kSection, kPasswordKey, "");
    return out;
  }
  if (read_stored_password(out.password) == StoreResult::Unavailable) out.store_unavailable = true;
  return out;
}

void write_remembered_login(const Text& account, bool remember_account, const QString& password,
                            bool remember_password) {
  const std::string path = settings_file_path();
  // Not remembering still writes, so an earlier saved account is cleared.
  ini_write(path, kSection, kAccountKey, remember_account ? scramble(account) : Text());
  ini_write(path, kSection, kPasswordKey, "");
  // An empty password is written when not remembering, which clears a stored one.
  const StoreResult stored = write_stored_password(remember_password ? password : QString());
  // The user is told only when they asked for the password to be kept.
  if (stored == StoreResult::Unavailable && remember_password) notify_store_unavailable_once();
}

}  // namespace rd::app
