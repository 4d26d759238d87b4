// SPDX-License-Identifier: MIT
#pragma once
// The login: account, password digest and captcha to the service, the csrf token
// from the user centre, the account's level and expiry, the remembered settings,
// the greeting and the hand-over to the main window.
#include <QString>

#include "base/text.h"

namespace rd::app {

class LoginWindow;
class MainWindow;

// The message for a request that got no HTTP answer at all.
QString network_failure_text();

// Shown for an answer that should carry a message but carries none that can be
// read (garbage, NUL bytes, an empty "msg").
QString unrecognised_answer_text();

// Shown before the program ends when the service took the login but its user
// centre gives no token: without it no later request can be made.
QString missing_token_text();

// The service's "msg" of a UTF-8 answer, unescaped; `fallback` when it is empty or
// blank, so no box is ever shown empty.
QString service_message(const Utf8Text& answer, const QString& fallback = unrecognised_answer_text());

// The password digest sent at login: the MD5 (lower-case hex) of the password's
// code page 936 bytes, as the service's stored accounts expect, when that code page
// holds every character of it; otherwise of its UTF-8 bytes, so no two different
// passwords share a digest ("?" for every missing character would make them equal).
Text password_digest(const QString& password);

// Runs on the GUI thread; reports everything in message boxes. On success the login
// window is destroyed and the main window shown; the new main window is returned
// (nullptr when the login did not succeed).
MainWindow* log_in(LoginWindow& window);

}  // namespace rd::app
