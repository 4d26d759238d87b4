// SPDX-License-Identifier: MIT
#include "skin/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace rd::skin {
namespace {

// Moves `start` (with `length`) into [low, low + room) as little as possible; when
// it cannot fit, it starts at `low`.
int fit_span(int start, int length, int low, int room) {
  // For example, start 900, length 300, low 0 and room 1000 clamp into [0, 700] and give 700. A
  // span at least as long as the room starts at low.
  if (length >= room) return low;
  return std::clamp(start, low, low + room - length);
}

QScreen* screen_of(QWidget* window) {
  // Tries the screen under the frame's centre first, then the window's own screen, then the
  // primary screen.
  if (QScreen* at = QGuiApplication::screenAt(window->frameGeometry().center())) return at;
  if (QScreen* own = window->screen()) return own;
  return QGuiApplication::primaryScreen();
}

class ShowWatcher final : public QObject {
 public:
  explicit ShowWatcher(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      fit_on_screen(window_);
      // The second fit runs after the current event round, so it catches placement done after
      // show(). The QPointer skips it if the window is gone by then.
      QTimer::singleShot(0, this, [w = QPointer<QWidget>(window_)] {
        if (w && w->isVisible()) fit_on_screen(w);
      });
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

QRect fit_frame(const QRect& wanted, const QSize& minimum, const QRect& available) {
  // The size is cut to the area but never below the minimum, which can still exceed it. For
  // example, wanted 1200, available 1000 and minimum 1100 give 1100, and fit_span then pins the
  // start at the area's edge.
  const int width = std::max(std::min(wanted.width(), available.width()), minimum.width());
  const int height = std::max(std::min(wanted.height(), available.height()), minimum.height());
  return {fit_span(wanted.x(), width, available.x(), available.width()),
          fit_span(wanted.y(), height, available.y(), available.height()), width, height};
}

void fit_on_screen(QWidget* window) {
  if (!window || !window->isWindow()) return;
  QScreen* screen = screen_of(window);
  if (!screen) return;
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  // The frame's share (title bar, borders) is added to every client size.
  const QSize decoration = frame.size() - client.size();
  // For a fixed-size window, min equals max equals its size, so the fitted size is unchanged and
  // the window only moves.
  const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint()).boundedTo(window->maximumSize());
  const QRect fitted = fit_frame(frame, minimum + decoration, screen->availableGeometry());
  // The decoration is taken off again because resize() takes a client size, while move() takes the
  // frame's position.
  if (fitted.size() != frame.size()) window->resize(fitted.size() - decoration);
  if (fitted.topLeft() != frame.topLeft()) window->move(fitted.topLeft());
}

void keep_on_screen(QWidget* window) {
  if (window) new ShowWatcher(window);
}

}  // namespace rd::skin
