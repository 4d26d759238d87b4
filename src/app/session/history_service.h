// SPDX-License-Identifier: MIT
#pragma once
// The user's history of rewritings and drafts, one SQLite file
// ($XDG_DATA_HOME/rewrite-desk/history.sqlite3), shared by the windows of the
// session (session.h holds it). The file is opened the first time something needs
// it, after the login, never at start-up; every read and write runs on the history's
// own thread, so a slow disk, a big search or a locked file never holds a window.
//
// When the file cannot be used (locked by another program, read-only, not a file)
// the program runs on without history, and says so once. A damaged file is moved
// aside by the store, which starts a new one; that too is said once.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

#include "app/ui/gui_thread.h"
#include "app/ui/worker_queue.h"
#include "workspace/history_store.h"

namespace rd::app {

// The message for a history file that cannot be used, by the store's error.
QString history_unavailable_text(StoreError error);
// The message for a damaged file moved aside to `moved_to`.
QString history_moved_aside_text(const QString& moved_to);

class HistoryService {
 public:
  HistoryService() = default;
  // Runs what was posted, then ends the history thread.
  ~HistoryService() = default;
  HistoryService(const HistoryService&) = delete;
  HistoryService& operator=(const HistoryService&) = delete;

  // Where the file is: the file set by set_file, else the user's data folder
  // (QStandardPaths' generic data location) + "/rewrite-desk/history.sqlite3".
  QString file_path() const;
  // Every later open uses `path` (empty: the normal place); an open file is closed
  // first. Tests give each run a file of its own.
  void set_file(const QString& path);

  // Runs `work` on the history thread with the store, or with nullptr when the
  // history is unavailable; then `done` with its result on the GUI thread, unless
  // `context` has gone by then.
  template <class R>
  void call(QObject* context, std::function<R(HistoryStore*)> work, std::function<void(R)> done) {
    QPointer<QObject> guard(context);
    queue_.post([this, guard, work = std::move(work), done = std::move(done)] {
      R result = work(usable_store());
      after_work();
      if (!done) return;
      // The guard is only read on the GUI thread, where its object lives.
      post_to_gui_thread(nullptr, [guard, done, result = std::move(result)]() mutable {
        if (guard) done(std::move(result));
      });
    });
  }
  // Runs `work` on the history thread, no answer.
  void post(std::function<void(HistoryStore*)> work);
  // Runs `work` on the history thread and waits for it (the end of the program,
  // where nothing may be left undone).
  void run_now(const std::function<void(HistoryStore*)>& work);
  // Waits until everything posted so far has run.
  void wait_idle();
  // Runs what was posted, then closes the file (its log folded in); the next use
  // opens it again. For every end of the program and the log-out.
  void close();

  // Whether the last use found the file unusable (false before any use).
  bool unavailable() const;

  // How often the unavailable or moved-aside message has been shown (tests).
  int notices_shown() const;

 private:
  HistoryStore* usable_store();  // history thread
  void after_work();             // history thread
  void notify_once(const QString& text);
  void tell_moves();  // history thread

  HistoryStore store_;       // history thread only
  std::string opened_path_;  // history thread only
  QString path_override_;    // guarded by mutex_
  mutable std::mutex mutex_;
  bool unavailable_ = false;  // guarded by mutex_
  std::atomic<bool> told_{false};
  std::atomic<int> notices_{0};
  // Last, so that it is destroyed first: its thread runs what is left while the
  // store and the rest are still there.
  WorkerQueue queue_;
};

}  // namespace rd::app
