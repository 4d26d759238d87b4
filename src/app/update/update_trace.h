// SPDX-License-Identifier: MIT
#pragma once
// The update's steps as log messages of the category "rewritedesk.update": silent
// unless the logging rules switch its info messages on (QT_LOGGING_RULES, or
// QLoggingCategory::setFilterRules).
#include <QLoggingCategory>
#include <QString>

namespace rd::app {

Q_DECLARE_LOGGING_CATEGORY(update_log)

// One step, as an info message of update_log.
void update_trace(const QString& line);

}  // namespace rd::app
