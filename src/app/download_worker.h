// SPDX-License-Identifier: MIT
#pragma once
// The download worker: fetches the new executable, checks it, counts down, and
// hands over to the swap script. It runs on its own thread and always ends the
// program.
#include <QPointer>

namespace rd::app {

class UpdateWindow;
class DownloadControl;

// Thread entry. In the program it never returns: every way out ends the program.
void download_worker(QPointer<UpdateWindow> window);

// The control of the running download (one per process).
DownloadControl& download_control();
// Stops the worker at once: the transfer is aborted, nothing more is reported, the
// swap is not started. Any thread.
void stop_download_worker();

}  // namespace rd::app
