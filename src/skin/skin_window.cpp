#include "skin/skin_window.h"

#include <QMouseEvent>
#include <QPixmap>

static void register_artwork_resources() { Q_INIT_RESOURCE(artwork); }

namespace rd::skin {

SkinWindow::SkinWindow(int width, int height, QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setFixedSize(width, height);
}

void SkinWindow::add_drag_handle(QWidget* handle) { handle->installEventFilter(this); }

bool SkinWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        dragging_ = true;
        drag_offset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
      }
      break;
    }
    case QEvent::MouseMove:
      if (dragging_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        move(mouse->globalPosition().toPoint() - drag_offset_);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void init_artwork() {
  static const bool done = [] {
    register_artwork_resources();
    return true;
  }();
  (void)done;
}

QPixmap artwork(const QString& name) { return QPixmap(QStringLiteral(":/artwork/") + name + QStringLiteral(".png")); }

}  // namespace rd::skin
