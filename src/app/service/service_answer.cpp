// SPDX-License-Identifier: MIT
#include "app/service/service_answer.h"

#include "site/service_answer.h"

namespace rd::app {

// Each function here turns a site-layer UTF-8 message constant into the QString the windows show.
QString network_failure_text() { return QString::fromUtf8(site::kNetworkFailureText); }

QString missing_token_text() { return QString::fromUtf8(site::kMissingTokenText); }

QString unrecognised_answer_text() { return QString::fromUtf8(site::kUnrecognisedAnswerText); }

}  // namespace rd::app
