#pragma once
// Switches with which the end-to-end tests drive the real program as a child
// process; each is read from the environment and does nothing when unset.
// (Message boxes answer themselves with RD_TEST_BOX_ANSWERS: see ui_services.h.)
//   RD_TEST_UPDATE_CLICK=now|later      clicks 按钮1 or 按钮2 once the update window is shown
//   RD_TEST_UPDATE_CLOSE_AFTER_MS=N     asks to close the update window N ms into the download
//   RD_TEST_UPDATE_TRACE=1              writes "RD-UPDATE ..." lines on the update's steps
#include <QString>

namespace rd::app {

bool update_trace_enabled();
void update_trace(const QString& line);

QString test_update_click();
int test_update_close_after_ms();  // -1 when unset

}  // namespace rd::app
