// SPDX-License-Identifier: MIT
#include "app/update/update_trace.h"

namespace rd::app {

// QtWarningMsg is the lowest level enabled by default, so update_trace's info messages start
// switched off.
Q_LOGGING_CATEGORY(update_log, "rewritedesk.update", QtWarningMsg)

void update_trace(const QString& line) { qCInfo(update_log).noquote() << line; }

}  // namespace rd::app
