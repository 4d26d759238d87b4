// SPDX-License-Identifier: MIT
#pragma once
// Runs a blocking request that the GUI thread makes on a helper thread, while a local
// event loop keeps the windows painting and their timers running, so the window
// never looks hung.
//
// While it waits, what the user types into an edit box goes in as usual (nothing
// typed is lost), but input that could start more work does not: clicks outside
// the edit boxes, Enter in a one-line box, Ctrl+Enter, shortcuts and keys on
// buttons. What happens to such input depends on who started the wait:
// - WaitKind::UserRequest (the user asked: log-in, captcha, check-in): it is dropped,
//   and the busy cursor shows at once. The caller disables the control that started
//   the request (DisabledWhileRunning), so the user sees why a click does nothing.
// - WaitKind::Background (the program asked: login watch, start-up checks): it is
//   held back and delivered once the wait is over, as if it came then; the busy
//   cursor shows only if the wait lasts.
// A window that turns modal during the wait (a worker's message box) takes all
// input as usual.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ui/gui_thread.h"

namespace rd::app {

enum class WaitKind { UserRequest, Background };

// How long a background wait runs before the busy cursor shows.
constexpr int kBackgroundBusyCursorDelayMs = 500;

// Depth of such waits now running on the GUI thread (0 when none).
int gui_wait_depth();
void enter_gui_wait();
void leave_gui_wait();

// The input filter of one wait; installed on the application for the wait's time.
class WaitInputGuard : public QObject {
 public:
  explicit WaitInputGuard(WaitKind kind);
  // Removes the filter, restores the cursor and (Background) delivers what was held.
  ~WaitInputGuard() override;

  bool eventFilter(QObject* receiver, QEvent* event) override;

 private:
  void show_busy_cursor();

  WaitKind kind_;
  bool cursor_shown_ = false;
  QTimer cursor_timer_;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

// Whether the guard lets `event` reach `receiver` during a wait (the rule above).
bool input_passes_during_wait(QObject* receiver, const QEvent* event);

template <class F>
auto run_keeping_ui_alive(F&& work, WaitKind kind = WaitKind::Background) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return work();
  std::optional<R> result;
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  enter_gui_wait();
  {
    WaitInputGuard guard(kind);
    std::thread helper([&] {
      // Nothing may leave the helper thread (that would end the process): a failure
      // of the work is handed back to the caller, as if the work had run there.
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
      post_to_gui_thread(&loop, [&loop] { loop.quit(); });
    });
    // The loop runs at least once, also when the work is done already: input queued
    // meanwhile (a second press of the same button) meets the guard, not the
    // control once it is enabled again.
    do {
      loop.exec();
    } while (!done);
    helper.join();
  }
  leave_gui_wait();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Disables the control that started a request for the request's time, so it takes
// no second click and shows that it is at work; gives it back its focus when the
// disabling moved the focus away and the user has not moved it since.
class DisabledWhileRunning {
 public:
  explicit DisabledWhileRunning(QWidget* starter);
  ~DisabledWhileRunning();
  DisabledWhileRunning(const DisabledWhileRunning&) = delete;
  DisabledWhileRunning& operator=(const DisabledWhileRunning&) = delete;

 private:
  QPointer<QWidget> starter_;
  QPointer<QWidget> focus_after_;
  bool was_enabled_ = false;
  bool had_focus_ = false;
};

}  // namespace rd::app
