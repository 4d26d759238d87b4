/*
 * Shows message boxes and opens addresses in the browser, from any thread, through handlers that
 * can stand in for the real box and the real browser. message_box cuts the text first, then shows
 * the box at once on the GUI thread, or from another thread hands the work to run_on_gui_thread.
 * Both routes read the current handler under the one mutex and call it outside the lock, falling
 * back to a QMessageBox or QDesktopServices. The mutex guards both handlers.
 */
#include "app/ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <mutex>

#include "app/gui_thread.h"

namespace rd::app {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_box_handler;
BrowserHandler g_browser_handler;

BoxAnswer real_box(const BoxRequest& request) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (request.icon) {
    case BoxIcon::Information: icon = QMessageBox::Information; break;
    case BoxIcon::Question: icon = QMessageBox::Question; break;
    case BoxIcon::Warning: icon = QMessageBox::Warning; break;
    case BoxIcon::None: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (request.buttons == BoxButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  if (request.buttons == BoxButtons::OkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
  QMessageBox box(icon, request.caption, request.text, buttons);
  // Task-modal: every window of the program waits until the box is closed.
  box.setWindowModality(Qt::ApplicationModal);
  // A button with no case of its own, Ok among them, lands in the default, which gives Ok for an
  // Ok box and Cancel for an OkCancel box.
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    default: return request.buttons == BoxButtons::OkCancel ? BoxAnswer::Cancel : BoxAnswer::Ok;
  }
}

QString bounded_box_text(const QString& text) {
  // A QString size counts UTF-16 units, so the limit is in units, not characters.
  if (text.size() <= kBoxTextLimit) return text;
  qsizetype cut = kBoxTextLimit;
  // For example, 401 units with a high surrogate at index 399 cut at 399, keeping the surrogate
  // pair out and adding the ellipsis as unit 400.
  if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half of a character
  return text.left(cut) + QChar(0x2026);
}

BoxAnswer show_on_gui_thread(const BoxRequest& request) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The handler is copied under the lock and called outside it, so a handler that itself calls
    // set_message_box_handler or message_box does not block on the mutex.
    handler = g_box_handler;
  }
  return handler ? handler(request) : real_box(request);
}

}  // namespace

void set_message_box_handler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_box_handler = std::move(handler);
}

BoxAnswer message_box(const BoxRequest& original) {
  BoxRequest request = original;
  request.text = bounded_box_text(original.text);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return show_on_gui_thread(request);
  BoxAnswer answer = BoxAnswer::Cancel;
  run_on_gui_thread([&] { answer = show_on_gui_thread(request); });
  return answer;
}

void info_box(const QString& text, const QString& caption) {
  message_box({text, caption.isEmpty() ? QStringLiteral("信息：") : caption, BoxIcon::Information, BoxButtons::Ok});
}

void set_browser_handler(BrowserHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_browser_handler = std::move(handler);
}

void open_in_browser(const QString& url) {
  const QUrl target(url);
  // The lambda holds its own copy of the address, so it stays valid whichever thread runs it.
  auto open = [target] {
    BrowserHandler handler;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      handler = g_browser_handler;
    }
    if (handler) {
      handler(target);
    } else {
      QDesktopServices::openUrl(target);
    }
  };
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    open();
  } else {
    run_on_gui_thread(open);
  }
}

}  // namespace rd::app
