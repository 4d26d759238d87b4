// SPDX-License-Identifier: MIT
#include "skin/picture_box.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace rd::skin {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::set_picture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

bool PictureBox::set_picture_data(const QByteArray& data) {
  QImage image;
  // Empty data is refused before decoding. On failure the box gets a null pixmap, so an earlier
  // picture is cleared as well.
  const bool ok = !data.isEmpty() && image.loadFromData(data);
  set_picture(ok ? QPixmap::fromImage(image) : QPixmap());
  return ok;
}

void PictureBox::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Stretches to the whole widget without keeping the aspect ratio; smooth transformation softens
  // the scaling.
  painter.drawPixmap(rect(), picture_);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit left_pressed();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace rd::skin
