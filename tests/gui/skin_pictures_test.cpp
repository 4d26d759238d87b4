// SPDX-License-Identifier: MIT
// Picture buttons, picture boxes and the frameless window base of the skin.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "skin/picture_box.h"
#include "skin/picture_button.h"
#include "skin/skin_window.h"

namespace rd::skin {
namespace {

// A pixmap of one flat colour; its 20 x 10 default is the size the buttons below are given, so
// picture and button match.
QPixmap solid(QColor colour, QSize size = {20, 10}) {
  QPixmap p(size);
  p.fill(colour);
  return p;
}

// Renders the widget with grab() rather than reading the screen, and takes its middle pixel; for a
// 20 x 10 button that is pixel (10, 5).
QRgb centre_pixel(QWidget& w) {
  const QImage image = w.grab().toImage();
  return image.pixel(image.width() / 2, image.height() / 2);
}

TEST(PictureButton, ShowsTheNormalOrTheDisabledPicture) {
  PictureButton button;
  button.resize(20, 10);
  button.set_normal_picture(solid(QColor(200, 40, 30)));
  button.set_disabled_picture(solid(QColor(90, 90, 90)));
  // With both pictures set and the button enabled, the normal picture's colour must be what shows.
  EXPECT_EQ(centre_pixel(button), qRgb(200, 40, 30));
  button.setEnabled(false);
  EXPECT_EQ(centre_pixel(button), qRgb(90, 90, 90));
  button.setEnabled(true);
  button.setDown(true);  // pressed looks darker, not another picture
  // The pressed look is checked loosely: red below the normal picture's 200 and full alpha, so a
  // darkened but still opaque picture passes.
  const QRgb pressed = centre_pixel(button);
  EXPECT_LT(qRed(pressed), 200);
  EXPECT_EQ(qAlpha(pressed), 255);
}

TEST(PictureButton, ClickEmitsClickedOnlyWhenEnabled) {
  PictureButton button;
  button.resize(20, 10);
  button.set_normal_picture(solid(Qt::red));
  // Only the first click, made while enabled, may reach the spy; the click after setEnabled(false)
  // must be dropped, so the count is one.
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton);
  button.setEnabled(false);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

// Encodes a flat 96 x 32 image into bytes in memory, the form set_picture_data takes; the save's
// result is not checked, so a format Qt cannot write gives empty data and the caller's ASSERT
// fails.
QByteArray encoded(const char* format) {
  QImage image(96, 32, QImage::Format_RGB32);
  image.fill(QColor(20, 120, 220));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return data;
}

TEST(PictureBox, TakesAnyImageFormatTheServiceMaySend) {
  for (const char* format : {"PNG", "JPG", "BMP"}) {
    PictureBox box;
    box.resize(96, 32);
    ASSERT_TRUE(box.set_picture_data(encoded(format))) << format;
    EXPECT_EQ(box.picture().size(), QSize(96, 32)) << format;
    const QRgb c = centre_pixel(box);
    // JPG compression may shift colours, hence a tolerance of 12 around the blue of 220, applied
    // to all three formats.
    EXPECT_NEAR(qBlue(c), 220, 12) << format;
  }
  // Qt writes no GIF: a one-pixel red GIF, byte by byte.
  static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0,  0,
                                      0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D',  1, 0, ';'};
  PictureBox box;
  box.resize(96, 32);
  // The array is not a string literal, so sizeof counts exactly its bytes with no terminator
  // added.
  ASSERT_TRUE(box.set_picture_data(QByteArray(reinterpret_cast<const char*>(gif), sizeof gif)));
  EXPECT_EQ(box.picture().size(), QSize(1, 1));
  EXPECT_EQ(centre_pixel(box), qRgb(255, 0, 0));
}

TEST(PictureBox, DataThatIsNoImageLeavesItEmpty) {
  PictureBox box;
  // A valid picture first, so the test shows that failed data clears it rather than leaving the
  // old one in place.
  box.set_picture(solid(Qt::red));
  EXPECT_FALSE(box.set_picture_data(QByteArray("<html>busy</html>")));
  EXPECT_TRUE(box.picture().isNull());
  // Empty data is refused as well.
  EXPECT_FALSE(box.set_picture_data(QByteArray()));
}

TEST(PictureBox, ReportsLeftPressesOnly) {
  PictureBox box;
  box.resize(10, 10);
  QSignalSpy pressed(&box, &PictureBox::left_pressed);
  // One left and one right press: only the left one may emit left_pressed.
  QTest::mousePress(&box, Qt::LeftButton);
  QTest::mousePress(&box, Qt::RightButton);
  EXPECT_EQ(pressed.count(), 1);
}

TEST(SkinWindow, FramelessFixedSizeAndArtworkLoads) {
  // The artwork store is filled before artwork() is asked for any picture.
  init_artwork();
  SkinWindow window(300, 469);
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window.size(), QSize(300, 469));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(artwork(QStringLiteral("login_background")).size(), QSize(300, 472));
  EXPECT_EQ(artwork(QStringLiteral("main_background")).size(), QSize(999, 760));
  EXPECT_EQ(artwork(QStringLiteral("tab_login_selected")).size(), QSize(100, 28));
}

}  // namespace
}  // namespace rd::skin
