// SPDX-License-Identifier: MIT
// Edit-box hints: shown on empty boxes only, never the box's text, in the hint colour
// and with the alignment and line rules of the box kind. Checked on grabbed pixels
// against twin boxes without a hint.
#include "skin/edit_hint.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextEdit>

#include <functional>

namespace {

QImage grab_box(QWidget* box) { return box->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The rectangle of pixels where `a` and `b` differ (empty when they are equal).
QRect difference(const QImage& a, const QImage& b) {
  QRect box;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

int count_pixels(const QImage& image, const std::function<bool(const QColor&)>& match) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (match(image.pixelColor(x, y))) ++n;
  return n;
}

bool is_hint_grey(const QColor& c) { return c.red() == 128 && c.green() == 128 && c.blue() == 128; }

// What the screen shows of `box` once pending repaints are done.
QImage on_screen(QWidget* box) {
  QWidget* window = box->window();
  QImage image;
  for (int i = 0; i < 3; ++i) {
    QTest::qWait(5);
    image = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  return image.copy(QRect(box->mapTo(window, QPoint(0, 0)), box->size()));
}

int shown_flag(const QWidget* box) { return box->property("Kavrel_Edit_yesorno").toInt(); }

// A page with boxes of one size side by side: a box under test and its twin.
class EditHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page.resize(640, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  }
  QLineEdit* line(int x, int y, int w = 192, int h = 24) {
    auto* box = new QLineEdit(&page);
    box->setGeometry(x, y, w, h);
    box->show();
    return box;
  }
  QWidget page;
};

TEST_F(EditHintTest, HintShowsOnlyWhileTheBoxIsEmpty) {
  QLineEdit* box = line(10, 10);
  QLineEdit* twin = line(10, 50);
  ASSERT_TRUE(rd::set_edit_hint(&page, box, QStringLiteral("请输入账号")));

  // Shown in grey 0x808080 over the empty box; everything it adds is a shade of that grey.
  QImage hinted = grab_box(box);
  const QImage empty = grab_box(twin);
  const QRect hint_area = difference(hinted, empty);
  ASSERT_FALSE(hint_area.isEmpty());
  EXPECT_GT(count_pixels(hinted, is_hint_grey), 3);
  for (int y = hint_area.top(); y <= hint_area.bottom(); ++y)
    for (int x = hint_area.left(); x <= hint_area.right(); ++x) {
      QColor c = hinted.pixelColor(x, y);
      ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue() && c.red() >= 128) << x << "," << y;
    }
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(shown_flag(box), 1);
  EXPECT_EQ(box->property("Kavrel_Edit_WindowText").toString(), QStringLiteral("请输入账号"));
  EXPECT_EQ(box->property("Kavrel_Edit_TextColor").toUInt(), 0x808080u);
  EXPECT_TRUE(page.property("Kavrel_Root_WindowProc").isValid());
  EXPECT_EQ(on_screen(box), hinted);  // the window's own repaint shows it too

  // The first character hides it: the box looks like a twin holding the same text.
  QTest::keyClick(box, Qt::Key_A);
  QTest::keyClick(twin, Qt::Key_A);
  ASSERT_EQ(box->text(), QStringLiteral("a"));
  EXPECT_EQ(shown_flag(box), 0);
  EXPECT_EQ(grab_box(box), grab_box(twin));
  EXPECT_EQ(on_screen(box), on_screen(twin));
  EXPECT_EQ(shown_flag(box), 0);

  // Deleting the last character brings it back.
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(twin, Qt::Key_Backspace);
  ASSERT_TRUE(box->text().isEmpty());
  EXPECT_EQ(grab_box(box), hinted);
  EXPECT_EQ(shown_flag(box), 1);

  // Focus does not hide it.
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  box->setFocus();
  ASSERT_TRUE(box->hasFocus());
  EXPECT_GT(count_pixels(grab_box(box), is_hint_grey), 3);
  EXPECT_EQ(shown_flag(box), 1);
  EXPECT_TRUE(box->text().isEmpty());

  // Text put in by the program hides it as well.
  box->setText(QStringLiteral("writer01"));
  EXPECT_EQ(shown_flag(box), 0);
  EXPECT_EQ(count_pixels(grab_box(box), is_hint_grey), 0);
}

TEST_F(EditHintTest, ColourIsAWindowsColourValue) {
  QLineEdit* box = line(10, 10);
  // 0x0000FF is red as a Windows colour value (0x00BBGGRR).
  ASSERT_TRUE(rd::set_edit_hint(&page, box, QStringLiteral("请输入邮箱"), 0x0000FF));
  const QImage image = grab_box(box);
  EXPECT_GT(count_pixels(image, [](const QColor& c) { return c.red() == 255 && c.green() == 0 && c.blue() == 0; }), 3);
  EXPECT_EQ(count_pixels(image, [](const QColor& c) { return c.blue() > 200 && c.red() < 60; }), 0);
}

TEST_F(EditHintTest, SecondCallHooksOnceAndShowsTheNewHint) {
  QLineEdit* renewed = line(10, 10);
  QLineEdit* once = line(10, 50);
  QLineEdit* old_hint = line(10, 90);
  ASSERT_TRUE(rd::set_edit_hint(&page, renewed, QStringLiteral("请输入验证码")));
  QObject* hook = renewed->property("Kavrel_Edit_WindowProc").value<QObject*>();
  ASSERT_NE(hook, nullptr);
  ASSERT_TRUE(rd::set_edit_hint(&page, renewed, QStringLiteral("请输入密码")));
  ASSERT_TRUE(rd::set_edit_hint(&page, once, QStringLiteral("请输入密码")));
  ASSERT_TRUE(rd::set_edit_hint(&page, old_hint, QStringLiteral("请输入验证码")));

  EXPECT_EQ(renewed->property("Kavrel_Edit_WindowProc").value<QObject*>(), hook);
  EXPECT_EQ(renewed->findChildren<QObject*>(QStringLiteral("Kavrel_Edit_WindowProc")).size(), 1);
  EXPECT_EQ(grab_box(renewed), grab_box(once));  // painted once, with the second hint
  EXPECT_NE(grab_box(renewed), grab_box(old_hint));
}

TEST_F(EditHintTest, EmptyHintNeverPaints) {
  QLineEdit* never = line(10, 10);
  QLineEdit* cleared = line(10, 50);
  QLineEdit* plain = line(10, 90);
  ASSERT_TRUE(rd::set_edit_hint(&page, never, QString()));
  ASSERT_TRUE(rd::set_edit_hint(&page, cleared, QStringLiteral("请输入账号")));
  ASSERT_NE(grab_box(cleared), grab_box(plain));
  ASSERT_TRUE(rd::set_edit_hint(&page, cleared, QString()));
  EXPECT_EQ(grab_box(never), grab_box(plain));
  EXPECT_EQ(grab_box(cleared), grab_box(plain));
  EXPECT_EQ(shown_flag(never), 0);
  EXPECT_EQ(shown_flag(cleared), 0);
}

TEST_F(EditHintTest, PasswordBoxShowsTheHintInClear) {
  QLineEdit* password = line(10, 10);
  QLineEdit* normal = line(10, 50);
  password->setEchoMode(QLineEdit::Password);
  ASSERT_TRUE(rd::set_edit_hint(&page, password, QStringLiteral("请输入密码")));
  ASSERT_TRUE(rd::set_edit_hint(&page, normal, QStringLiteral("请输入密码")));
  EXPECT_EQ(grab_box(password), grab_box(normal));
  EXPECT_TRUE(password->text().isEmpty());
}

// Where the hint lands, by box kind and alignment.
TEST_F(EditHintTest, AlignmentAndLineRules) {
  // Single line: one line, vertically centred, horizontally as the box is aligned.
  QLineEdit* centred = line(10, 10, 192, 32);
  QLineEdit* centred_twin = line(10, 50, 192, 32);
  QLineEdit* right = line(210, 10, 192, 32);
  QLineEdit* right_twin = line(210, 50, 192, 32);
  QLineEdit* left = line(410, 10, 192, 32);
  QLineEdit* left_twin = line(410, 50, 192, 32);
  centred->setAlignment(Qt::AlignCenter);
  centred_twin->setAlignment(Qt::AlignCenter);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  right_twin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (QLineEdit* box : {centred, right, left})
    ASSERT_TRUE(rd::set_edit_hint(&page, box, QStringLiteral("请输入账号")));

  const QRect c = difference(grab_box(centred), grab_box(centred_twin));
  const QRect r = difference(grab_box(right), grab_box(right_twin));
  const QRect l = difference(grab_box(left), grab_box(left_twin));
  ASSERT_FALSE(c.isEmpty() || r.isEmpty() || l.isEmpty());
  EXPECT_NEAR(c.left(), 192 - 1 - c.right(), 3);  // as much room left as right
  EXPECT_NEAR(c.center().y(), 16, 2);
  EXPECT_LT(192 - 1 - r.right(), 10);
  EXPECT_GT(r.left(), 100);
  EXPECT_LT(l.left(), 10);
  EXPECT_NEAR(l.center().y(), 16, 2);
  EXPECT_LE(c.height(), 18);

  // Multi-line: word-wrapped from the top, centred when the box is.
  const QString long_hint = QStringLiteral("请输入要改写的文章内容，最多两千字");
  QPlainTextEdit plain(&page), plain_twin(&page);
  QTextEdit rich(&page), rich_twin(&page);
  plain.setGeometry(10, 100, 120, 150);
  plain_twin.setGeometry(140, 100, 120, 150);
  rich.setGeometry(270, 100, 160, 150);
  rich_twin.setGeometry(440, 100, 160, 150);
  rich.setAlignment(Qt::AlignHCenter);
  rich_twin.setAlignment(Qt::AlignHCenter);
  for (QWidget* w : {static_cast<QWidget*>(&plain), static_cast<QWidget*>(&plain_twin), static_cast<QWidget*>(&rich),
                     static_cast<QWidget*>(&rich_twin)})
    w->show();
  ASSERT_TRUE(rd::set_edit_hint(&page, &plain, long_hint));
  ASSERT_TRUE(rd::set_edit_hint(&page, &rich, QStringLiteral("内容")));
  const QRect p = difference(grab_box(&plain), grab_box(&plain_twin));
  const QRect t = difference(grab_box(&rich), grab_box(&rich_twin));
  ASSERT_FALSE(p.isEmpty() || t.isEmpty());
  EXPECT_LT(p.top(), 12);
  EXPECT_GT(p.height(), 2 * plain.fontMetrics().height());  // wrapped over several lines
  EXPECT_LE(p.right(), 120);
  EXPECT_LT(t.top(), 12);
  EXPECT_NEAR(t.left(), 160 - 1 - t.right(), 4);
  EXPECT_TRUE(plain.toPlainText().isEmpty());
  EXPECT_EQ(shown_flag(&plain), 1);

  // Typing into a multi-line box hides the hint there too.
  QTest::keyClicks(plain.viewport(), QStringLiteral("x"));
  QTest::keyClicks(plain_twin.viewport(), QStringLiteral("x"));
  ASSERT_EQ(plain.toPlainText(), QStringLiteral("x"));
  EXPECT_EQ(shown_flag(&plain), 0);
}

TEST_F(EditHintTest, RefusedWithNothingChanged) {
  QLineEdit* box = line(10, 10);
  QLabel label(&page);
  QWidget other_root;
  EXPECT_FALSE(rd::set_edit_hint(nullptr, box, QStringLiteral("请输入账号")));
  EXPECT_FALSE(rd::set_edit_hint(&page, nullptr, QStringLiteral("请输入账号")));
  EXPECT_FALSE(rd::set_edit_hint(&other_root, &label, QStringLiteral("请输入账号")));
  EXPECT_TRUE(box->dynamicPropertyNames().isEmpty());
  EXPECT_TRUE(label.dynamicPropertyNames().isEmpty());
  EXPECT_TRUE(other_root.dynamicPropertyNames().isEmpty());
  EXPECT_TRUE(page.dynamicPropertyNames().isEmpty());
}

TEST_F(EditHintTest, Screenshot) {
  // A login page over a picture: three hinted boxes, the first one filled in.
  QLabel background(&page);
  QImage picture(300, 200, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 300, 200);
  gradient.setColorAt(0, QColor(70, 130, 200));
  gradient.setColorAt(1, QColor(180, 220, 250));
  painter.fillRect(picture.rect(), gradient);
  painter.end();
  background.setPixmap(QPixmap::fromImage(picture));
  background.setGeometry(0, 0, 300, 200);
  background.show();
  QLineEdit* account = line(41, 20);
  QLineEdit* password = line(41, 60);
  QLineEdit* captcha = line(41, 100, 87, 24);
  QLineEdit* centred = line(41, 140, 192, 28);
  password->setEchoMode(QLineEdit::Password);
  centred->setAlignment(Qt::AlignCenter);
  ASSERT_TRUE(rd::set_edit_hint(&page, account, QStringLiteral("请输入账号")));
  ASSERT_TRUE(rd::set_edit_hint(&page, password, QStringLiteral("请输入密码")));
  ASSERT_TRUE(rd::set_edit_hint(&page, captcha, QStringLiteral("请输入验证码")));
  ASSERT_TRUE(rd::set_edit_hint(&page, centred, QStringLiteral("请输入邮箱")));
  password->setText(QStringLiteral("secret"));

  QDir().mkpath(QStringLiteral(RD_SCREENSHOT_DIR));
  const QString file = QStringLiteral(RD_SCREENSHOT_DIR "/edit_hints.png");
  ASSERT_TRUE(page.grab(QRect(0, 0, 300, 200)).toImage().scaled(600, 400).save(file));
}

}  // namespace
