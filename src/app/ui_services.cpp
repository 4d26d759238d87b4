#include "app/ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <deque>
#include <mutex>

#include "app/gui_thread.h"

namespace rd::app {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_box_handler;
BrowserHandler g_browser_handler;

// RD_TEST_BOX_ANSWERS=Yes,Cancel,...: the next scripted answer, then Yes or OK once
// the list is used up. Only reached on the GUI thread, so the list needs no lock.
BoxAnswer scripted_answer(const BoxRequest& request) {
  static std::deque<QString> answers = [] {
    std::deque<QString> list;
    for (const QString& a : qEnvironmentVariable("RD_TEST_BOX_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts))
      list.push_back(a.trimmed().toLower());
    return list;
  }();
  std::fprintf(stderr, "RD-MESSAGE-BOX %s: %s\n", request.caption.toUtf8().constData(), request.text.toUtf8().constData());
  std::fflush(stderr);
  QString next;
  if (!answers.empty()) {
    next = answers.front();
    answers.pop_front();
  }
  if (next == QLatin1String("no")) return BoxAnswer::No;
  if (next == QLatin1String("cancel")) return BoxAnswer::Cancel;
  if (next == QLatin1String("ok")) return BoxAnswer::Ok;
  if (next == QLatin1String("yes")) return BoxAnswer::Yes;
  return request.buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

BoxAnswer real_box(const BoxRequest& request) {
  if (qEnvironmentVariableIsSet("RD_TEST_BOX_ANSWERS")) return scripted_answer(request);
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
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    default: return request.buttons == BoxButtons::OkCancel ? BoxAnswer::Cancel : BoxAnswer::Ok;
  }
}

QString bounded_box_text(const QString& text) {
  if (text.size() <= kBoxTextLimit) return text;
  qsizetype cut = kBoxTextLimit;
  if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half of a character
  return text.left(cut) + QChar(0x2026);
}

BoxAnswer show_on_gui_thread(const BoxRequest& request) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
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
