// SPDX-License-Identifier: MIT
#pragma once
// Base of the frameless, picture-backed windows: no system frame, a fixed size, and
// dragging by any handle widget (the background picture, a top bar).
#include <QPoint>
#include <QStringList>
#include <QWidget>

namespace rd::skin {

class SkinWindow : public QWidget {
  Q_OBJECT
 public:
  SkinWindow(int width, int height, QWidget* parent = nullptr);

  // Pressing the left button on `handle` and moving drags the whole window.
  void add_drag_handle(QWidget* handle);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPoint drag_offset_;
  bool dragging_ = false;
};

// Loads the artwork resources linked into the skin library (a static library's
// resources must be registered by name once per program).
void init_artwork();
// A picture of the artwork ("name" without folder or ".png").
QPixmap artwork(const QString& name);
// Starts decoding the pictures `names` on a helper thread, so that start-up's first
// window finds them ready instead of decoding each PNG on the GUI thread while it is
// built; artwork() takes them from there (waiting for the helper if need be), the
// pictures of any other name as before. Any thread, before or after the
// application object exists; registers the artwork first.
void preload_artwork(const QStringList& names);

}  // namespace rd::skin
