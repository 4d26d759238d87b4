// SPDX-License-Identifier: MIT
#pragma once
// Work that a worker thread hands to the GUI thread. The work itself travels in a
// queue of ours under a std::mutex; Qt's event queue carries only a wake-up that
// holds no data. Qt's own hand-off (its event queue and the semaphore behind a
// blocking call) lives in code built without ThreadSanitizer and is invisible to it,
// so data handed through Qt alone would be reported as racing; through this queue
// the hand-off is seen, and a real race in the work still shows.
#include <QObject>
#include <functional>

#if defined(__SANITIZE_THREAD__)
#define RD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RD_THREAD_SANITIZER 1
#endif
#endif
#ifdef RD_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace rd::app {

// The wake-up itself still crosses threads through Qt: a worker makes the event
// (and, when it is the first to post, the object that receives it), and code of
// the GUI thread reads them (an application's event filter sees every event and its
// receiver). These two make that hand-over visible to ThreadSanitizer: the thread
// that made an object marks it handed over before Qt carries it, and code of the
// GUI thread marks it taken over before reading it. Without ThreadSanitizer they
// are nothing.
inline void mark_handed_over([[maybe_unused]] const void* object) {
#ifdef RD_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#endif
}
inline void mark_taken_over([[maybe_unused]] const void* object) {
#ifdef RD_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#endif
}

// Runs `work` on the GUI thread later, unless `context` (an object of the GUI thread)
// is destroyed first. Calls keep their order. Without an application nothing runs.
void post_to_gui_thread(QObject* context, std::function<void()> work);

// Runs `work` on the GUI thread and waits until it has run; on the GUI thread itself
// (or without an application) it runs at once.
void run_on_gui_thread(const std::function<void()>& work);

}  // namespace rd::app
