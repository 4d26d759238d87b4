// SPDX-License-Identifier: MIT
#include "app/session/history_service.h"

#include <QFile>
#include <QStandardPaths>

#include "app/ui/ui_services.h"

namespace rd::app {

QString history_unavailable_text(StoreError error) {
  QString why;
  switch (error) {
    case StoreError::Locked:
      why = QStringLiteral("历史记录文件正被其他程序使用");
      break;
    case StoreError::ReadOnly:
      why = QStringLiteral("历史记录文件或它所在的文件夹无法写入");
      break;
    default:
      why = QStringLiteral("历史记录文件无法打开或写入");
      break;
  }
  return QStringLiteral("历史记录暂不可用：") + why +
         QStringLiteral("。本次运行不会保存历史记录和草稿，改写不受影响。");
}

QString history_moved_aside_text(const QString& moved_to) {
  return QStringLiteral("历史记录文件已损坏，已将它移到“") + moved_to + QStringLiteral("”，并新建了一份历史记录。");
}

QString HistoryService::file_path() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!path_override_.isEmpty()) return path_override_;
  }
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) return {};
  return data + QStringLiteral("/rewrite-desk/history.sqlite3");
}

void HistoryService::set_file(const QString& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path_override_ = path;
    unavailable_ = false;
  }
  queue_.post([this] {
    store_.close();
    opened_path_.clear();
  });
  queue_.wait_idle();
  told_ = false;
}

void HistoryService::post(std::function<void(HistoryStore*)> work) {
  queue_.post([this, work = std::move(work)] {
    work(usable_store());
    after_work();
  });
}

void HistoryService::run_now(const std::function<void(HistoryStore*)>& work) {
  if (queue_.on_worker_thread()) {
    work(usable_store());
    after_work();
    return;
  }
  queue_.post([this, &work] {
    work(usable_store());
    after_work();
  });
  queue_.wait_idle();
}

void HistoryService::wait_idle() { queue_.wait_idle(); }

bool HistoryService::unavailable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unavailable_;
}

int HistoryService::notices_shown() const { return notices_.load(); }

HistoryStore* HistoryService::usable_store() {
  const std::string wanted = QFile::encodeName(file_path()).toStdString();
  // A file that failed is tried again at the next use: another program's lock
  // may have gone by then. The message is given once either way.
  if (!store_.is_open() || opened_path_ != wanted) {
    opened_path_ = wanted;
    store_.open(wanted);
    tell_moves();
  }
  const bool usable = store_.is_open();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unavailable_ = !usable;
  }
  if (!usable) notify_once(history_unavailable_text(store_.error()));
  return usable ? &store_ : nullptr;
}

void HistoryService::after_work() {
  switch (store_.error()) {
    case StoreError::None:
    case StoreError::NotOpen:
    case StoreError::Corrupt:
      // Damage found by any call of the work, not only its last: the store keeps
      // every move until it is taken.
      tell_moves();
      return;
    case StoreError::Locked:
    case StoreError::ReadOnly:
    case StoreError::CannotOpen:
    case StoreError::Failed:
      notify_once(history_unavailable_text(store_.error()));
      return;
  }
}

void HistoryService::tell_moves() {
  // Each move is told, whatever was said before: the user may want the old file.
  for (const std::string& moved : store_.take_moved_aside()) {
    ++notices_;
    post_to_gui_thread(nullptr,
                       [text = history_moved_aside_text(QFile::decodeName(moved.c_str()))] { info_box(text); });
  }
}

void HistoryService::close() {
  auto closing = [this] {
    // Closing folds the log into the file: the file alone then holds everything.
    store_.close();
    opened_path_.clear();
  };
  if (queue_.on_worker_thread()) {
    closing();
    return;
  }
  queue_.post(closing);
  queue_.wait_idle();
}

void HistoryService::notify_once(const QString& text) {
  if (told_.exchange(true)) return;
  ++notices_;
  post_to_gui_thread(nullptr, [text] { info_box(text); });
}

}  // namespace rd::app
