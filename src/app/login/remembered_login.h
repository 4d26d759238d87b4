// SPDX-License-Identifier: MIT
#pragma once
// The remembered account and password. The account is kept scrambled in
// "Config.ini" (section "User", key "username"); the password
// in the system's credential store, so the file's "pass" key is always written empty.
#include <QString>
#include <string>

#include "app/login/credential_store.h"
#include "base/text.h"

namespace rd::app {

// The byte shift of the settings values. 1 is the one offset under which no byte of
// printable ASCII (0x20..0x7E) or of code page 936 text (0x80..0xFE) turns into NUL,
// CR, LF, TAB or a space, so every value survives an INI line and its trimming.
constexpr int kScrambleOffset = 1;

// Where "Config.ini" lives: beside the executable when that folder can take it (the
// file can be written there, by a write beside it and a rename); otherwise, as when
// the program is installed under /usr, in the user's configuration folder
// (`user_config_dir`/rewrite-desk/Config.ini). `writable` tells whether a path can
// be written. The choice alone; nothing is created.
std::string choose_settings_file(const std::string& exe_dir, const std::string& user_config_dir,
                                 bool (*writable)(const std::string& path));

// Where "Config.ini" is read from: the file chosen above once it exists; before
// that, the file beside the executable when there is one (a read-only file, or one
// in a read-only folder, still holds the account); `exists` tells whether a file is
// there.
std::string choose_settings_read_file(const std::string& exe_dir, const std::string& user_config_dir,
                                      bool (*writable)(const std::string& path),
                                      bool (*exists)(const std::string& path));

// The settings file of this run that is written: the folder set by
// set_settings_folder, else the choice above for the executable's folder and
// XDG_CONFIG_HOME (~/.config), whose rewrite-desk folder is created when it is chosen.
std::string settings_file_path();
// The settings file of this run that is read (the read choice above; the set folder
// when there is one).
std::string settings_read_path();

// Makes every later settings_file_path() answer `folder`/Config.ini (an empty
// folder restores the normal choice); tests give each run a file of its own.
void set_settings_folder(const std::string& folder);

struct RememberedLogin {
  Text account;                    // empty when not remembered (code page 936, as the file keeps it)
  QString password;                // empty when not remembered (the store keeps every character)
  bool store_unavailable = false;  // the credential store could not be asked
  bool moved_from_file = false;    // the password came from an older file's "pass"
};

// The credential store's two calls (tests hand in a stand-in).
struct PasswordStore {
  StoreResult (*read)(QString& password);
  StoreResult (*write)(const QString& password);
};
PasswordStore system_password_store();

// Reads both. A "pass" value left in the file by an older version is moved into the
// credential store and blanked in the file once the store has it; while the store
// cannot take it, it stays in the file. Either way it is used for this start.
RememberedLogin read_remembered_login(const PasswordStore& store = system_password_store());

// Writes the remembered account ("username", scrambled, or empty) and the password
// (into the store, or removed from it); "pass" in the file is written empty, unless
// it holds an older version's password, still the one typed, that the store could
// not take. Tells the user once when the password should be remembered but the
// store is unreachable, and once when the settings file cannot be written.
void write_remembered_login(const Text& account, bool remember_account, const QString& password, bool remember_password,
                            const PasswordStore& store = system_password_store());

// For tests: whether the settings file's notice has been shown, and forgetting it.
bool settings_notice_shown();
void reset_settings_notice();

}  // namespace rd::app
