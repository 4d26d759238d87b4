#pragma once
// The login: account, password digest and captcha to the service, the csrf token
// from the user centre, the account's level and expiry, the remembered settings,
// the greeting and the hand-over to the main window.
#include <QString>

namespace rd::app {

class LoginWindow;
class MainWindow;

// The message for a request that got no HTTP answer at all.
QString network_failure_text();

// Runs on the GUI thread; reports everything in message boxes. On success the login
// window is destroyed and the main window shown; the new main window is returned
// (nullptr when the login did not succeed).
MainWindow* log_in(LoginWindow& window);

}  // namespace rd::app
