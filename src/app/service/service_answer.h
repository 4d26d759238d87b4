// SPDX-License-Identifier: MIT
#pragma once
// The messages the windows show for the service's answers; reading the answers is
// the site's (site/service_answer.h).
#include <QString>

namespace rd::app {

// The message for a request that got no HTTP answer at all.
QString network_failure_text();

// Shown for an answer that should carry a message but carries none that can be
// read (garbage, NUL bytes, an empty "msg").
QString unrecognised_answer_text();

// Shown before the program ends when the service took the login but its user
// centre gives no token: without it no later request can be made.
QString missing_token_text();

}  // namespace rd::app
