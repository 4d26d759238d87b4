// SPDX-License-Identifier: MIT
#include "app/ui/gui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace rd::app {
namespace {

struct Item {
  QPointer<QObject> context;
  std::function<void()> work;
};

std::mutex g_mutex;
std::deque<Item> g_queue;

// Runs everything queued so far, in order, skipping work whose context is gone.
void run_queued() {
  for (;;) {
    Item item;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_queue.empty()) return;
      item = std::move(g_queue.front());
      g_queue.pop_front();
    }
    if (item.context) item.work();
  }
}

// Receives the wake-ups on the GUI thread. A wake-up is a plain QEvent that carries
// no data; Qt deletes it after the delivery. The wait's input filter reads it and
// its receiver on the way, so both are marked handed over (see the header).
class Relay : public QObject {
 protected:
  void customEvent(QEvent* event) override {
    mark_taken_over(event);
    run_queued();
  }
};

const QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::registerEventType());

QObject* relay(QCoreApplication* app) {
  static QObject* const r = [app] {
    auto* object = new Relay;  // lives as long as the process, like the application
    object->moveToThread(app->thread());
    // Made by whichever thread posts first, often a worker.
    mark_handed_over(object);
    return object;
  }();
  return r;
}

}  // namespace

void post_to_gui_thread(QObject* context, std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (!context) context = app;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queue.push_back({QPointer<QObject>(context), std::move(work)});
  }
  auto* wake = new QEvent(kWake);
  mark_handed_over(wake);
  QCoreApplication::postEvent(relay(app), wake);
}

void run_on_gui_thread(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  post_to_gui_thread(app, [&] {
    work();
    // Notified under the lock: the waiter may return (and end these variables) as
    // soon as it can take the lock again.
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  done_cv.wait(lock, [&] { return done; });
}

}  // namespace rd::app
