// SPDX-License-Identifier: MIT
#include "app/ui/keep_painting.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace rd::app {
namespace {

int g_depth = 0;  // GUI thread only

// An edit box that takes typing: a one-line box, or a multi-line box (its key events
// go to the box, its mouse events to the box's viewport).
bool is_line_edit(const QObject* object) { return qobject_cast<const QLineEdit*>(object) != nullptr; }

bool is_text_area(const QObject* object) {
  return qobject_cast<const QTextEdit*>(object) != nullptr || qobject_cast<const QPlainTextEdit*>(object) != nullptr;
}

bool is_text_surface(const QObject* object) {
  if (is_line_edit(object) || is_text_area(object)) return true;
  if (qobject_cast<const QScrollBar*>(object)) return true;  // scrolling a box starts nothing
  const QObject* parent = object->parent();
  if (auto* area = qobject_cast<const QAbstractScrollArea*>(parent); area && is_text_area(area))
    return area->viewport() == object;
  return false;
}

// The window that came up during the wait and holds the user's attention now.
bool in_modal_or_popup(const QWidget* widget) {
  const QWidget* window = widget->window();
  return window == QApplication::activeModalWidget() || window == QApplication::activePopupWidget() ||
         window->windowType() == Qt::Popup;
}

bool submits(const QKeyEvent* key, const QObject* receiver) {
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (!enter) return false;
  // Enter ends a one-line box's input; Ctrl+Enter starts the rewriting.
  return is_line_edit(receiver) || (key->modifiers() & Qt::ControlModifier);
}

}  // namespace

int gui_wait_depth() { return g_depth; }
void enter_gui_wait() { ++g_depth; }
void leave_gui_wait() { --g_depth; }

bool input_passes_during_wait(QObject* receiver, const QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu: {
      // Qt hands a click first to the toolkit's window, then to the widget under it;
      // only the widget's delivery is judged.
      auto* widget = qobject_cast<QWidget*>(receiver);
      return !widget || in_modal_or_popup(widget) || is_text_surface(receiver);
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* widget = qobject_cast<QWidget*>(receiver);
      if (!widget || in_modal_or_popup(widget)) return true;
      const auto* key = static_cast<const QKeyEvent*>(event);
      const bool plain_tab = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                             !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
      if (plain_tab) return true;  // moving the focus starts nothing
      return (is_line_edit(receiver) || is_text_area(receiver)) && !submits(key, receiver);
    }
    case QEvent::Shortcut: {
      // Delivered to the shortcut, the action or (a button's mnemonic) the widget
      // itself; only a modal window's own, such as a box's buttons, go through.
      auto* widget = qobject_cast<QWidget*>(receiver);
      return widget && in_modal_or_popup(widget);
    }
    default:
      return true;
  }
}

WaitInputGuard::WaitInputGuard(WaitKind kind) : kind_(kind) {
  qApp->installEventFilter(this);
  if (kind_ == WaitKind::UserRequest) {
    show_busy_cursor();
  } else {
    cursor_timer_.setSingleShot(true);
    connect(&cursor_timer_, &QTimer::timeout, this, &WaitInputGuard::show_busy_cursor);
    cursor_timer_.start(kBackgroundBusyCursorDelayMs);
  }
}

WaitInputGuard::~WaitInputGuard() {
  qApp->removeEventFilter(this);
  cursor_timer_.stop();
  if (cursor_shown_) QGuiApplication::restoreOverrideCursor();
  // Held input arrives now, in its order, at the widgets still there.
  for (auto& [receiver, event] : held_)
    if (receiver) QCoreApplication::postEvent(receiver, event.release());
}

void WaitInputGuard::show_busy_cursor() {
  if (cursor_shown_) return;
  cursor_shown_ = true;
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

bool WaitInputGuard::eventFilter(QObject* receiver, QEvent* event) {
  // Events posted from other threads (the wake-ups of gui_thread.h, and the relay
  // that receives them) reach this filter through Qt's queue.
  mark_taken_over(receiver);
  mark_taken_over(event);
  if (input_passes_during_wait(receiver, event)) return false;
  if (kind_ == WaitKind::Background) held_.emplace_back(receiver, std::unique_ptr<QEvent>(event->clone()));
  return true;
}

DisabledWhileRunning::DisabledWhileRunning(QWidget* starter) : starter_(starter) {
  if (!starter) return;
  was_enabled_ = starter->isEnabled();
  had_focus_ = starter->window()->focusWidget() == starter;
  starter->setEnabled(false);
  if (had_focus_) focus_after_ = starter->window()->focusWidget();
}

DisabledWhileRunning::~DisabledWhileRunning() {
  if (!starter_) return;
  starter_->setEnabled(was_enabled_);
  if (had_focus_ && was_enabled_ && starter_->window()->focusWidget() == focus_after_.data())
    starter_->setFocus(Qt::OtherFocusReason);
}

}  // namespace rd::app
