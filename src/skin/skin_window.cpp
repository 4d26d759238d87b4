// SPDX-License-Identifier: MIT
#include "skin/skin_window.h"

#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPixmap>
#include <future>
#include <map>
#include <mutex>

static void register_artwork_resources() { Q_INIT_RESOURCE(artwork); }

namespace rd::skin {

SkinWindow::SkinWindow(int width, int height, QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  // The window gets a fixed size, so neither the user nor a layout can resize it.
  setFixedSize(width, height);
}

void SkinWindow::add_drag_handle(QWidget* handle) { handle->installEventFilter(this); }

bool SkinWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        dragging_ = true;
        // This is the offset from the frame's corner to the press point. Moving by it keeps the
        // pressed spot under the cursor instead of making the corner jump there.
        drag_offset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
      }
      break;
    }
    case QEvent::MouseMove:
      if (dragging_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        move(mouse->globalPosition().toPoint() - drag_offset_);
        // Moves are consumed while dragging. Presses and releases still reach the handle.
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      // A release of any button ends the drag.
      dragging_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void init_artwork() {
  // A function-local static runs the registration once, thread-safely, however often init_artwork
  // is called.
  static const bool done = [] {
    register_artwork_resources();
    return true;
  }();
  (void)done;
}

namespace {

QString artwork_path(const QString& name) { return QStringLiteral(":/artwork/") + name + QStringLiteral(".png"); }

// The pictures preload_artwork decodes, each handed out once (the widget that asks
// keeps it; a later ask reads the file as usual).
struct Preloaded {
  std::mutex mutex;
  std::future<std::map<QString, QImage>> pending;
  std::map<QString, QImage> images;
};

// The state is a function-local static, so the mutex and the future exist before their first use
// from any thread.
Preloaded& preloaded() {
  static Preloaded p;
  return p;
}

std::map<QString, QImage> decode(const QStringList& names) {
  std::map<QString, QImage> images;
  for (const QString& name : names) {
    QImageReader reader(artwork_path(name), "png");
    QImage image = reader.read();
    if (image.isNull()) continue;  // artwork() reports it the usual way
    // The raster pixmap's own format, so the GUI thread only takes the pixels over.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    images.emplace(name, std::move(image));
  }
  return images;
}

}  // namespace

void preload_artwork(const QStringList& names) {
  init_artwork();
  Preloaded& p = preloaded();
  std::lock_guard<std::mutex> lock(p.mutex);
  // A call while a preload is still pending does nothing.
  if (p.pending.valid()) return;  // one preload per program
  p.pending = std::async(std::launch::async, decode, names);
}

QPixmap artwork(const QString& name) {
  Preloaded& p = preloaded();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.pending.valid()) {
      // get() blocks until the helper thread is done and leaves the future invalid, so later calls
      // skip this. The lock is held while waiting, so other artwork() calls wait too.
      for (auto& [n, image] : p.pending.get()) p.images.emplace(n, std::move(image));
    }
    // Each preloaded image is handed out once and then erased, so a second request for the same
    // name reads the file.
    if (const auto decoded = p.images.find(name); decoded != p.images.end()) {
      QImage image = std::move(decoded->second);
      p.images.erase(decoded);
      return QPixmap::fromImage(std::move(image));
    }
  }
  // Names that were not preloaded, or failed to decode, load from the resource path.
  return QPixmap(artwork_path(name));
}

}  // namespace rd::skin
