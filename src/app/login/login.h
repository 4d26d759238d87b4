// SPDX-License-Identifier: MIT
#pragma once
// The login: account, password digest and captcha to the service, the csrf token
// from the user centre, the account's level and expiry, the remembered settings,
// the greeting.
#include <QString>
#include <functional>
#include <optional>

#include "base/text.h"

class QCheckBox;
class QLineEdit;

namespace rd::app {

class Session;

// The login page's controls as the login reads and renews them.
struct LoginPage {
  QLineEdit* account = nullptr;            // 编辑框1
  QLineEdit* password = nullptr;           // 编辑框2
  QLineEdit* captcha = nullptr;            // 编辑框3
  QCheckBox* remember_account = nullptr;   // 选择框_记住账号
  QCheckBox* remember_password = nullptr;  // 选择框_记住密码
  std::function<void()> load_captcha;      // a new login captcha into 图片框1
  Session* session = nullptr;              // the session the login sets up
};

// The password digest sent at login: the MD5 (lower-case hex) of the password's
// code page 936 bytes, as the service's stored accounts expect, when that code page
// holds every character of it; otherwise of its UTF-8 bytes, so no two different
// passwords share a digest ("?" for every missing character would make them equal).
Text password_digest(const QString& password);

// Runs on the GUI thread; reports everything in message boxes, the greeting too.
// When the login succeeded, the account as it was typed when the login began (the
// box may have changed during the requests): the session is set up and the login
// window's work is done (the window flow then puts the main window in its place).
std::optional<QString> log_in(const LoginPage& page);

}  // namespace rd::app
