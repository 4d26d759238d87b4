#pragma once
// Switches with which the end-to-end tests drive the real program as a child
// process; each is read from the environment and does nothing when unset.
//   RD_TEST_BOX_ANSWERS=Yes,Cancel,...  answers message boxes in this order (then Yes or
//                                       OK) and writes "RD-MESSAGE-BOX caption: text"
//                                       to standard error for each
//   RD_TEST_UPDATE_CLICK=now|later      clicks 按钮1 or 按钮2 once the update window is shown
//   RD_TEST_UPDATE_CLOSE_AFTER_MS=N     asks to close the update window N ms into the download
//   RD_TEST_UPDATE_TRACE=1              writes "RD-UPDATE ..." lines on the update's steps
#include <QString>

namespace rd::app {

// Installs the box answers of RD_TEST_BOX_ANSWERS (once per process).
void install_update_test_hooks();
bool update_trace_enabled();
void update_trace(const QString& line);

QString test_update_click();
int test_update_close_after_ms();  // -1 when unset

}  // namespace rd::app
