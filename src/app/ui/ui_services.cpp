// SPDX-License-Identifier: MIT
#include "app/ui/ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QThread>
#include <mutex>

#include "app/ui/gui_thread.h"

namespace rd::app {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_box_handler;
BrowserHandler g_browser_handler;
thread_local QPointer<QWidget> t_box_owner;

bool usable_owner(const QWidget* window) {
  return window && window->isVisible() && !window->isMinimized() && !qobject_cast<const QMessageBox*>(window) &&
         window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip;
}

// On the GUI thread: the window a box without a named owner belongs to.
QWidget* default_owner() {
  if (QWidget* active = QApplication::activeWindow(); usable_owner(active)) return active;
  QWidget* found = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (usable_owner(w)) found = w;
  return found;
}

// The box's layout gets a strut as wide as the caption needs, so the window
// manager's title bar shows the whole caption (QMessageBox sizes itself to its
// layout and allows only a little room for the title).
void make_room_for_caption(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarRoomPx;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

BoxAnswer real_box(const BoxRequest& request) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (request.icon) {
    case BoxIcon::Information:
      icon = QMessageBox::Information;
      break;
    case BoxIcon::Question:
      icon = QMessageBox::Question;
      break;
    case BoxIcon::Warning:
      icon = QMessageBox::Warning;
      break;
    case BoxIcon::None:
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  if (request.buttons == BoxButtons::YesNo) buttons = QMessageBox::Yes | QMessageBox::No;
  if (request.buttons == BoxButtons::OkCancel) buttons = QMessageBox::Ok | QMessageBox::Cancel;
  const BoxAnswer dismissed = request.buttons == BoxButtons::Ok      ? BoxAnswer::Ok
                              : request.buttons == BoxButtons::YesNo ? BoxAnswer::No
                                                                     : BoxAnswer::Cancel;
  // A child of its window, so it opens centred over it; on the heap, because the
  // window may go while the box is open and take its children with it.
  QPointer<QMessageBox> box = new QMessageBox(icon, request.caption, request.text, buttons, request.owner.data());
  // Task-modal: every window of the program waits until the box is closed.
  box->setWindowModality(Qt::ApplicationModal);
  make_room_for_caption(*box);
  // A box that comes up while a request waits is answered with the ordinary pointer.
  const bool busy = QGuiApplication::overrideCursor() != nullptr;
  if (busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  const int result = box->exec();
  if (busy) QGuiApplication::restoreOverrideCursor();
  if (!box) return dismissed;
  delete box.data();
  switch (result) {
    case QMessageBox::Yes:
      return BoxAnswer::Yes;
    case QMessageBox::No:
      return BoxAnswer::No;
    case QMessageBox::Cancel:
      return BoxAnswer::Cancel;
    case QMessageBox::Ok:
      return BoxAnswer::Ok;
    default:
      return dismissed;
  }
}

QString bounded_box_text(const QString& text) {
  if (text.size() <= kBoxTextLimit) return text;
  qsizetype cut = kBoxTextLimit;
  if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half of a character
  return text.left(cut) + QChar(0x2026);
}

BoxAnswer show_on_gui_thread(BoxRequest request) {
  if (!usable_owner(request.owner)) request.owner = default_owner();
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

BoxOwnerScope::BoxOwnerScope(QPointer<QWidget> window) : previous_(t_box_owner) { t_box_owner = std::move(window); }

BoxOwnerScope::~BoxOwnerScope() { t_box_owner = previous_; }

BoxAnswer message_box(const BoxRequest& original) {
  BoxRequest request = original;
  request.text = bounded_box_text(original.text);
  if (!request.owner) request.owner = t_box_owner;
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
