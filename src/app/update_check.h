#pragma once
// The update check of the login window's creation: the published version against
// the built-in one, and the hand-over to the update window.
#include <QWidget>

namespace rd::app {

enum class UpdateCheckResult {
  LoginShown,     // no update: the login window was made visible
  HandedOver,     // accepted: the update window is up and the login window destroyed
  NoConnection,   // reported; the program is ended (returns only in tests)
  Declined,       // the program was ended (returns only in tests)
};

// Fetches the update text into UpdateState.update_info, tests the connection and
// either shows `login_window`, or replaces it by the update window, or ends the
// program.
UpdateCheckResult check_for_update(QWidget& login_window);

// The connection test: the system reports a connection and the connectivity
// address answers.
bool internet_connection_works();

}  // namespace rd::app
