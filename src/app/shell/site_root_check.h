// SPDX-License-Identifier: MIT
#pragma once
// The start-up's check of the rewriting service's address: it must be https, as
// the login sends the password's digest and every request the session's cookie.
#include <QString>

namespace rd::app {

// The message shown when the configured site root is not an https address.
QString insecure_site_root_message(const QString& site_root);

// True when the configured site root is https. Otherwise it tells the user (one
// warning box) and returns false; the program then ends without sending anything.
// Needs the QApplication.
bool site_root_accepted();

}  // namespace rd::app
