// SPDX-License-Identifier: MIT
#pragma once
// The download worker: fetches the new executable, checks it, counts down, and
// hands over to the swap script. It runs on its own thread and always ends the
// program.
#include <QPointer>
#include <QWidget>

#include "update/download_progress.h"

namespace rd {
class DownloadControl;
}

namespace rd::app {

class Session;

// What the worker shows while it runs (the update window); called on the GUI thread.
class DownloadView {
 public:
  virtual void show_progress(const ProgressView& view) = 0;
  virtual void hide_speed_and_size() = 0;
  virtual void show_countdown(int seconds) = 0;

 protected:
  ~DownloadView() = default;
};

// Thread entry. In the program it never returns: every way out ends the program.
// `view` is shown only while `window` (its widget, the owner of the worker's
// message boxes) exists; either may be null. `session` holds the update's record
// and environment, and outlives the worker.
void download_worker(Session& session, QPointer<QWidget> window, DownloadView* view);

// The control of the running download (one per process).
DownloadControl& download_control();
// Stops the worker at once: the transfer is aborted, nothing more is reported, the
// swap is not started. Any thread.
void stop_download_worker(Session& session);

}  // namespace rd::app
