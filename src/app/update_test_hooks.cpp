#include "app/update_test_hooks.h"

#include <QStringList>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "app/ui_services.h"

namespace rd::app {

void install_update_test_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!qEnvironmentVariableIsSet("RD_TEST_BOX_ANSWERS")) return;
    auto answers = std::make_shared<std::deque<QString>>();
    for (const QString& a : qEnvironmentVariable("RD_TEST_BOX_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts))
      answers->push_back(a.trimmed().toLower());
    set_message_box_handler([answers](const BoxRequest& r) {
      std::fprintf(stderr, "RD-MESSAGE-BOX %s: %s\n", r.caption.toUtf8().constData(), r.text.toUtf8().constData());
      std::fflush(stderr);
      QString next;
      if (!answers->empty()) {
        next = answers->front();
        answers->pop_front();
      }
      if (next == QLatin1String("no")) return BoxAnswer::No;
      if (next == QLatin1String("cancel")) return BoxAnswer::Cancel;
      if (next == QLatin1String("ok")) return BoxAnswer::Ok;
      if (next == QLatin1String("yes")) return BoxAnswer::Yes;
      return r.buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
    });
  });
}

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
