// SPDX-License-Identifier: MIT
#include "app/update_test_hooks.h"

#include <cstdio>

namespace rd::app {

// One shared instance; until it is filled, every hook holds its inert default.
UpdateTestHooks& update_test_hooks() {
  static UpdateTestHooks hooks;
  return hooks;
}

bool update_trace_enabled() { return update_test_hooks().trace; }

// Flushed at once, so a reader of stderr sees each line as the step happens.
void update_trace(const QString& line) {
  if (!update_trace_enabled()) return;
  std::fprintf(stderr, "RD-UPDATE %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

QString test_update_click() { return update_test_hooks().click; }

int test_update_close_after_ms() { return update_test_hooks().close_after_ms; }

}  // namespace rd::app
