// SPDX-License-Identifier: MIT
#pragma once
// Observation and driving points of the update, for the test build of the program
// (tests/client), which fills them from its environment before start-up. The shipped
// program never changes them, so they stay inert there.
#include <QString>

namespace rd::app {

struct UpdateTestHooks {
  bool trace = false;      // writes "RD-UPDATE ..." lines on the update's steps to stderr
  QString click;           // "now" or "later": clicks 按钮1 or 按钮2 once the window is shown
  int close_after_ms = -1; // asks to close the update window this long into the download
};
UpdateTestHooks& update_test_hooks();

bool update_trace_enabled();
void update_trace(const QString& line);

QString test_update_click();
int test_update_close_after_ms();  // -1 when unset

}  // namespace rd::app
