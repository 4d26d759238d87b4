// SPDX-License-Identifier: MIT
#include "skin/picture_button.h"

#include <QKeyEvent>
#include <QPainter>

namespace rd::skin {
namespace {

// Scales the colour channels of `picture` towards white (amount > 0) or black
// (amount < 0), keeping its alpha, so rounded or shaped pictures keep their outline.
QPixmap tinted(const QPixmap& picture, int amount) {
  if (picture.isNull()) return {};
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      auto shift = [amount](int c) { return amount > 0 ? c + (255 - c) * amount / 100 : c + c * amount / 100; };
      line[x] = qRgba(shift(qRed(p)), shift(qGreen(p)), shift(qBlue(p)), qAlpha(p));
    }
  }
  return QPixmap::fromImage(image);
}

}  // namespace

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void PictureButton::set_normal_picture(const QPixmap& picture) {
  normal_ = picture;
  rebuild_states();
  update();
}

void PictureButton::set_disabled_picture(const QPixmap& picture) {
  disabled_ = picture;
  update();
}

void PictureButton::rebuild_states() {
  hover_ = tinted(normal_, 12);
  pressed_ = tinted(normal_, -12);
}

QSize PictureButton::sizeHint() const { return normal_.isNull() ? QSize(16, 16) : normal_.size(); }

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap* picture = &normal_;
  if (!isEnabled()) {
    picture = disabled_.isNull() ? &normal_ : &disabled_;
    if (disabled_.isNull()) painter.setOpacity(0.45);
  } else if (isDown()) {
    picture = &pressed_;
  } else if (hovered_) {
    picture = &hover_;
  }
  if (!picture->isNull()) painter.drawPixmap(rect(), *picture);
  if (hasFocus()) {
    // The keyboard's place: a ring just inside the picture, dark on light pictures
    // and light on dark ones, so it shows on any of them.
    const QColor under =
        picture->isNull() ? palette().color(QPalette::Button) : picture->toImage().pixelColor(picture->width() / 2, 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(under.lightness() > 140 ? QColor(0x2B, 0x2F, 0x36) : QColor(Qt::white), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
  }
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
  // Enter presses a focused picture button, as Space does.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void PictureButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace rd::skin
