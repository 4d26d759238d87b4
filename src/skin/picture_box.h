// SPDX-License-Identifier: MIT
#pragma once
// A box that shows one picture stretched to its size and reports left-button
// presses (captcha boxes reload on a click; backgrounds let the window be dragged).
#include <QPixmap>
#include <QWidget>

namespace rd::skin {

class PictureBox : public QWidget {
  Q_OBJECT
 public:
  explicit PictureBox(QWidget* parent = nullptr);

  void set_picture(const QPixmap& picture);
  // Decodes `data` in any image format Qt reads (PNG, JPEG, GIF, BMP, ...). Data
  // that is no image leaves the box empty and gives false.
  bool set_picture_data(const QByteArray& data);
  const QPixmap& picture() const { return picture_; }

 signals:
  void left_pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPixmap picture_;
};

}  // namespace rd::skin
