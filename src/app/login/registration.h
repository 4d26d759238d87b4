// SPDX-License-Identifier: MIT
#pragma once
// Registration from the login window's registration page: the presence checks of
// the four boxes, then a worker that sends the registration and reports the
// service's answer; on success the login page is shown.
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <functional>

#include "base/text.h"
#include "site/registration.h"
#include "web/cookie_text.h"

class QAbstractButton;
class QWidget;

namespace rd::app {

// The registration request's body (site/registration.h).
using site::registration_body;

// The registration page's controls, as the login window made them.
struct RegistrationPage {
  QPointer<QWidget> window;          // owns the boxes the worker shows
  QPointer<QAbstractButton> button;  // 图形按钮4
  QPointer<QLineEdit> account;       // 编辑框4
  QPointer<QLineEdit> password;      // 编辑框5
  QPointer<QLineEdit> email;         // 编辑框6
  QPointer<QLineEdit> captcha;       // 编辑框7
  // After a successful registration, on the GUI thread: the login page takes over
  // with the new account.
  std::function<void(const QString& account)> hand_over;
  // The registration's cookie text (AccountState): it outlives the worker.
  SharedCookieText* cookies = nullptr;
};

// Wires the page's button to start_registration.
void attach_registration(const RegistrationPage& page);

// What 图形按钮4 does: the presence checks of 编辑框4 to 编辑框7 in that order (the
// first empty box gives its message and no request); with all four filled, a
// worker sends the registration and the click returns at once. 图形按钮4 stays
// disabled until the worker has reported, so one click sends one registration.
void start_registration(const RegistrationPage& page);

// Registration workers started and not yet finished.
int running_registrations();

}  // namespace rd::app
