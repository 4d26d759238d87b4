// SPDX-License-Identifier: MIT
#pragma once
// A button drawn entirely from pictures: a normal picture and a disabled-state
// picture, as skinned windows use them. Hover and press are shown by lightening and
// darkening the current picture, so one picture per state is enough. A button that
// takes the focus (the window sets its focus policy; none by default) shows it with
// a ring and is pressed by Enter as well as Space.
#include <QAbstractButton>
#include <QPixmap>

namespace rd::skin {

class PictureButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PictureButton(QWidget* parent = nullptr);

  void set_normal_picture(const QPixmap& picture);
  void set_disabled_picture(const QPixmap& picture);
  const QPixmap& normal_picture() const { return normal_; }
  const QPixmap& disabled_picture() const { return disabled_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild_states();

  QPixmap normal_;
  QPixmap disabled_;
  QPixmap hover_;
  QPixmap pressed_;
  bool hovered_ = false;
};

}  // namespace rd::skin
