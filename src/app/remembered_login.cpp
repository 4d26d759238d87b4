#include "app/remembered_login.h"

#include <QDir>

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

Text scramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 1); }
Text unscramble(const Text& value) { return shift_text_bytes(value, kScrambleOffset, 0); }

}  // namespace

std::string settings_file_path() {
  const QByteArray test_dir = qgetenv("RD_TEST_CONFIG_DIR");
  const std::string dir = test_dir.isEmpty() ? own_executable_dir() : test_dir.toStdString();
  return dir + "/Config.ini";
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
  ini_write(path, kSection, kAccountKey, remember_account ? scramble(account) : Text());
  ini_write(path, kSection, kPasswordKey, "");
  const StoreResult stored = write_stored_password(remember_password ? password : QString());
  if (stored == StoreResult::Unavailable && remember_password) notify_store_unavailable_once();
}

}  // namespace rd::app
