#pragma once
// Runs a blocking request that the GUI thread makes on a helper thread, while a local
// event loop keeps the windows painting and their timers running. User input is held
// back until the request is done, so the window neither looks hung nor takes clicks
// that the program would not take while it waits.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

#include "app/gui_thread.h"

namespace rd::app {

// Depth of such waits now running on the GUI thread (0 when none).
int gui_wait_depth();
void enter_gui_wait();
void leave_gui_wait();

template <class F>
auto run_keeping_ui_alive(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return work();
  std::optional<R> result;
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  enter_gui_wait();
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
  while (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  helper.join();
  leave_gui_wait();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace rd::app
