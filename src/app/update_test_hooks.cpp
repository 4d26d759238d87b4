#include "app/update_test_hooks.h"

#include <cstdio>

namespace rd::app {

bool update_trace_enabled() { return qEnvironmentVariable("RD_TEST_UPDATE_TRACE") == QLatin1String("1"); }

void update_trace(const QString& line) {
  if (!update_trace_enabled()) return;
  std::fprintf(stderr, "RD-UPDATE %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

QString test_update_click() { return qEnvironmentVariable("RD_TEST_UPDATE_CLICK"); }

int test_update_close_after_ms() {
  bool ok = false;
  const int ms = qEnvironmentVariableIntValue("RD_TEST_UPDATE_CLOSE_AFTER_MS", &ok);
  return ok && ms >= 0 ? ms : -1;
}

}  // namespace rd::app
