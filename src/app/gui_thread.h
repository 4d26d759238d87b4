#pragma once
// Work that a worker thread hands to the GUI thread. The work itself travels in a
// queue of ours under a std::mutex; Qt's event queue carries only a wake-up that
// holds no data. Qt's own hand-off (its event queue and the semaphore behind a
// blocking call) lives in code built without ThreadSanitizer and is invisible to it,
// so data handed through Qt alone would be reported as racing; through this queue
// the hand-off is seen, and a real race in the work still shows.
#include <QObject>
#include <functional>

namespace rd::app {

// Runs `work` on the GUI thread later, unless `context` (an object of the GUI thread)
// is destroyed first. Calls keep their order. Without an application nothing runs.
void post_to_gui_thread(QObject* context, std::function<void()> work);

// Runs `work` on the GUI thread and waits until it has run; on the GUI thread itself
// (or without an application) it runs at once.
void run_on_gui_thread(const std::function<void()>& work);

}  // namespace rd::app
