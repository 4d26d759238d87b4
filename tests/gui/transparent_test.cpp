// SPDX-License-Identifier: MIT
// Transparent controls: the mark image, the kinds that are refused, and what the
// controls really draw over their parent's picture (checked on grabbed pixels).
#include "skin/transparent.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// A picture with a different colour at almost every pixel, all of them light, so a
// dark text pixel or a wrong offset shows up at once.
QImage make_picture(int w, int h) {
  // Format_RGB32 has no alpha, so every pixel is opaque. Worked limits: (0,0) is (150,160,190);
  // red tops out at 150+99=249, green at 160+89=249, blue at 190+59=249, so every channel stays at
  // 150 or above.
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(150 + (x * 7) % 100, 160 + (y * 5) % 90, 190 + (x + y) % 60));
  return image;
}

// The window the controls sit on: it paints the picture as its own background.
class PictureWindow : public QWidget {
 public:
  // The window takes the picture's size, so each window pixel has exactly one picture pixel
  // beneath it.
  PictureWindow(int w, int h) : picture_(make_picture(w, h)) { resize(w, h); }
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Drawn at (0,0) without scaling, so picture coordinates equal window coordinates, which
    // picture_under relies on.
    p.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

// What the screen shows of `control`: the window grabbed over the control's rectangle.
QImage shown(QWidget* window, QWidget* control) {
  // grab() renders the window's region over the control, so it shows the control together with
  // whatever lies beneath; converting to RGB32 lets its pixels be compared with the picture's.
  return window->grab(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Drops the alpha byte, so pixels compare by colour alone whatever alpha the grab or the mark
// image carries.
QRgb rgb(QRgb p) { return p & 0x00FFFFFF; }

// Every pixel of the 13 x 13 cell at (cell_x, cell_y) of the mark image appears at
// (0, top) of `image`; for radio marks the magenta around the mark shows the picture.
::testing::AssertionResult cell_drawn_at(const QImage& image, const QImage& background, int cell_x, int cell_y, int top,
                                         bool keyed) {
  // Compares mark pixel (cell_x+x, cell_y+y) with image pixel (x, top+y) over the 13 x 13 block
  // and stops at the first mismatch, reporting its position and both colours in hex.
  const QImage& marks = rd::transparency_marks();
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 13; ++x) {
      QRgb mark = rgb(marks.pixel(cell_x + x, cell_y + y));
      // Where keyed and the mark is magenta, the expected colour is the background at the same
      // spot, so magenta must never reach the screen.
      QRgb want = keyed && mark == 0xFF00FF ? rgb(background.pixel(x, top + y)) : mark;
      QRgb got = rgb(image.pixel(x, top + y));
      if (got != want)
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << top + y << " is " << std::hex << got << ", expected " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// Pixels of `image` in `area` that differ from the picture beneath.
int changed_pixels(const QImage& image, const QImage& background, const QRect& area) {
  int n = 0;
  // QRect's bottom() and right() are inclusive, hence the <=; an empty area gives 0.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (rgb(image.pixel(x, y)) != rgb(background.pixel(x, y))) ++n;
  return n;
}

// Unions a 1 x 1 rectangle per differing pixel, giving the bounding box of every change, or a null
// QRect when nothing changed; background must be at least as large as image.
QRect changed_box(const QImage& image, const QImage& background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (rgb(image.pixel(x, y)) != rgb(background.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

QImage picture_under(const PictureWindow& window, QWidget* control) {
  // The control-sized slice of the window's picture under it, found by mapping the control's
  // origin into window coordinates.
  return window.picture().copy(QRect(control->mapTo(&window, QPoint(0, 0)), control->size()));
}

void save_screenshot(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral(RD_SCREENSHOT_DIR));
  // Creates the directory first; the save's result is ignored, so the Screenshots test checks
  // afterwards that one of its files exists.
  image.save(QStringLiteral(RD_SCREENSHOT_DIR) + QLatin1Char('/') + name);
}

class TransparentTest : public ::testing::Test {
 protected:
  // Every test here reads the mark image, so a failed init stops the test at once.
  void SetUp() override { ASSERT_TRUE(rd::init_transparency()); }
};

TEST_F(TransparentTest, MarkImageHasTheCellLayoutAndColours) {
  const QImage& marks = rd::transparency_marks();
  // Going by the reads below, the image holds check cells from x 0 and radio cells from x 32, in
  // rows 0, 39, 52 and 91, each 13 x 13.
  ASSERT_EQ(marks.size(), QSize(72, 198));
  // The image is carried exactly as the generator wrote it: a 42822-byte BMP.
  QFile file(QStringLiteral(":/skin/transparency/marks.bmp"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The byte count pins down the resource file as stored, apart from the decoded size checked
  // above.
  EXPECT_EQ(file.size(), 42822);

  const QRgb border = qRgb(28, 81, 128), green = qRgb(33, 161, 33), grey = qRgb(202, 200, 187);
  // True when any one of the cell's 13 x 13 pixels has the colour, so a single pixel is enough.
  auto cell_has = [&](int cx, int cy, QRgb colour) {
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 13; ++x)
        if (rgb(marks.pixel(cx + x, cy + y)) == rgb(colour)) return true;
    return false;
  };
  // Check boxes: blue frame when enabled, grey when disabled; the tick only when checked.
  EXPECT_EQ(rgb(marks.pixel(0, 0)), rgb(border));
  // Rows 0 and 52 carry the enabled blue frame, rows 39 and 91 the disabled grey one.
  EXPECT_EQ(rgb(marks.pixel(0, 52)), rgb(border));
  EXPECT_EQ(rgb(marks.pixel(0, 39)), rgb(grey));
  EXPECT_EQ(rgb(marks.pixel(0, 91)), rgb(grey));
  EXPECT_EQ(rgb(marks.pixel(6, 45)), rgb(qRgb(255, 255, 255)));  // disabled fill is white
  EXPECT_FALSE(cell_has(0, 0, green));
  EXPECT_TRUE(cell_has(0, 52, green));
  EXPECT_TRUE(cell_has(0, 91, grey));
  EXPECT_FALSE(cell_has(0, 91, green));
  // Radio buttons: magenta corners around a round mark with a blue rim; green dot when checked.
  for (int cy : {0, 39, 52, 91}) {
    // (32, cy) is the radio cell's top-left corner and (44, cy+12) its bottom-right, both magenta;
    // (38, cy+6) is its centre, which the round mark covers.
    EXPECT_EQ(rgb(marks.pixel(32, cy)), 0xFF00FFu) << cy;
    EXPECT_EQ(rgb(marks.pixel(44, cy + 12)), 0xFF00FFu) << cy;
    EXPECT_NE(rgb(marks.pixel(38, cy + 6)), 0xFF00FFu) << cy;
  }
  EXPECT_TRUE(cell_has(32, 0, border));
  EXPECT_FALSE(cell_has(32, 0, green));
  EXPECT_TRUE(cell_has(32, 52, green));
  EXPECT_TRUE(cell_has(32, 91, grey));
}

// Which cell a check box or radio button draws, and where.
struct MarkCase {
  // cell_x and cell_y are the expected cell's top-left in the mark image; top is the button row
  // where the mark must start.
  const char* name;
  bool radio;
  Qt::CheckState state;
  bool enabled;
  int height;
  int cell_x, cell_y, top;
};

TEST_F(TransparentTest, MarksUseTheStateCellCentredAtTheLeftEdge) {
  // top is (height - 13) / 2 in integer division: 32 gives 9, 24 gives 5, 21 gives 4, 20 gives 3,
  // 16 gives 1 and 13 gives 0. cell_y follows the state: 0 unchecked, 52 checked, 39 unchecked
  // disabled, 91 checked disabled, with partly checked taking the checked row.
  const MarkCase cases[] = {
      {"radio checked, 32 high", true, Qt::Checked, true, 32, 32, 52, 9},
      {"radio unchecked", true, Qt::Unchecked, true, 32, 32, 0, 9},
      {"radio checked disabled, 20 high", true, Qt::Checked, false, 20, 32, 91, 3},
      {"radio unchecked disabled", true, Qt::Unchecked, false, 24, 32, 39, 5},
      {"check unchecked", false, Qt::Unchecked, true, 16, 0, 0, 1},
      {"check checked disabled", false, Qt::Checked, false, 32, 0, 91, 9},
      {"check unchecked disabled", false, Qt::Unchecked, false, 32, 0, 39, 9},
      {"check partly checked counts as checked", false, Qt::PartiallyChecked, true, 21, 0, 52, 4},
      {"check exactly 13 high", false, Qt::Checked, true, 13, 0, 52, 0},
  };
  PictureWindow window(320, 80);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The unique_ptr deletes each button at the end of its iteration, which also takes it off the
    // window, so the next case draws over the bare picture.
    std::unique_ptr<QAbstractButton> button;
    if (c.radio) {
      auto* radio = new QRadioButton(QStringLiteral("灵感可参考类型"), &window);
      radio->setChecked(c.state == Qt::Checked);
      button.reset(radio);
    } else {
      auto* box = new QCheckBox(QStringLiteral("记住账号"), &window);
      // Tristate is turned on only for the partly checked case, so that setCheckState can hold
      // that state.
      box->setTristate(c.state == Qt::PartiallyChecked);
      box->setCheckState(c.state);
      button.reset(box);
    }
    // Every case uses the same place, left edge at x 37 and width 157; only the height changes,
    // which moves the mark's top.
    button->setGeometry(37, 11, 157, c.height);
    button->setEnabled(c.enabled);
    button->show();
    ASSERT_TRUE(rd::make_transparent(button.get()));
    // The kind is stored as a dynamic property: 6 for radio buttons, 5 for check boxes, the same
    // codes kind_of gives.
    EXPECT_EQ(button->property("LumisTranSparentType").toInt(), c.radio ? 6 : 5);

    const QImage image = shown(&window, button.get());
    const QImage background = picture_under(window, button.get());
    // Radio cells are keyed: their magenta corners must show the picture instead.
    EXPECT_TRUE(cell_drawn_at(image, background, c.cell_x, c.cell_y, c.top, c.radio));
    // Left of x 15, nothing but the mark covers the picture.
    EXPECT_EQ(changed_pixels(image, background, QRect(0, 0, 15, c.height)),
              changed_pixels(image, background, QRect(0, c.top, 13, 13)));
    // Columns 13 and 14 form a gap in which nothing is drawn.
    EXPECT_EQ(changed_pixels(image, background, QRect(13, 0, 2, c.height)), 0);
    // The text follows from x 15 on.
    EXPECT_GT(changed_pixels(image, background, QRect(15, 0, 142, c.height)), 20);
  }
}

TEST_F(TransparentTest, CheckStateChangesRepaintTheMark) {
  PictureWindow window(200, 40);
  // Both radio buttons have the window as parent, so Qt's auto-exclusivity makes checking one
  // uncheck the other.
  QRadioButton first(QStringLiteral("灵感可参考类型(数量多)"), &window);
  QRadioButton second(QStringLiteral("有一定几率爆文(数量少)"), &window);
  first.setGeometry(0, 4, 100, 32);
  second.setGeometry(100, 4, 100, 32);
  first.setChecked(true);
  ASSERT_TRUE(rd::make_transparent(&first));
  ASSERT_TRUE(rd::make_transparent(&second));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // (5, 16) lies on the second button's mark, which covers columns 0 to 12 and rows 9 to 21 of the
  // 32-high button.
  QTest::mouseClick(&second, Qt::LeftButton, {}, QPoint(5, 16));
  ASSERT_TRUE(second.isChecked());
  ASSERT_FALSE(first.isChecked());
  // What the window really shows after its own repaint, read back from the screen.
  QImage on_screen;
  // Polls up to 50 times, 10 ms apart, until the screen shows the checked cell, giving the posted
  // repaint time to arrive.
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents();
    // grabWindow reads what the platform shows instead of rendering afresh as grab() does, so a
    // repaint that never happened would be seen.
    on_screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // second.geometry() is in window coordinates, the same ones as the grabbed window image.
    if (cell_drawn_at(on_screen.copy(second.geometry()), picture_under(window, &second), 32, 52, 9, true)) break;
    QTest::qWait(10);
  }
  ASSERT_EQ(on_screen.size(), window.size());
  // The first button, now unchecked, must show the unchecked cell in row 0.
  EXPECT_TRUE(cell_drawn_at(on_screen.copy(first.geometry()), picture_under(window, &first), 32, 0, 9, true));
  EXPECT_TRUE(cell_drawn_at(on_screen.copy(second.geometry()), picture_under(window, &second), 32, 52, 9, true));
}

TEST_F(TransparentTest, SiblingPictureBeneathShowsThrough) {
  // The picture may also come from a picture box lower in the stacking order.
  QWidget window;
  window.resize(200, 60);
  // Created before the check box, so the label lies beneath it in stacking order and supplies the
  // picture.
  QLabel picture_box(&window);
  const QImage picture = make_picture(200, 60);
  picture_box.setPixmap(QPixmap::fromImage(picture));
  picture_box.setGeometry(0, 0, 200, 60);
  QCheckBox box(QStringLiteral("记住密码"), &window);
  box.setGeometry(10, 14, 120, 32);
  box.setChecked(true);
  ASSERT_TRUE(rd::make_transparent(&box));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QImage image = shown(&window, &box);
  // The label fills the window from (0, 0), so the picture under the box is the box's window
  // rectangle of that picture.
  const QImage background = picture.copy(box.geometry());
  // Check box cells are not keyed: every mark pixel must appear as is.
  EXPECT_TRUE(cell_drawn_at(image, background, 0, 52, 9, false));
  EXPECT_EQ(changed_pixels(image, background, QRect(13, 0, 2, 32)), 0);
  // Rows 0 to 8, above the 9-row top of a 32-high box, stay untouched in the mark's columns.
  EXPECT_EQ(changed_pixels(image, background, QRect(0, 0, 13, 9)), 0);
}

TEST_F(TransparentTest, TextUsesTheColourAndTheFormat) {
  PictureWindow window(300, 200);
  QLabel centred(QStringLiteral("居中"), &window);
  centred.setGeometry(10, 10, 200, 40);
  QLabel wrapped(QStringLiteral("有任何疑问可联系客服有任何疑问可联系客服"), &window);
  wrapped.setGeometry(10, 60, 70, 120);
  QLabel single(QStringLiteral("有任何疑问可联系客服有任何疑问可联系客服"), &window);
  single.setGeometry(100, 60, 70, 120);

  // 0x0000FF is red as a Windows colour value.
  ASSERT_TRUE(rd::make_transparent(&centred, 1, 1, false, 0x0000FF));
  ASSERT_TRUE(rd::make_transparent(&wrapped, 0, 0, true));
  ASSERT_TRUE(rd::make_transparent(&single, 0, 0, false));
  // Each label's draw format and text colour are read back from dynamic properties before anything
  // is painted.
  EXPECT_EQ(centred.property("LumisTranSparent_DrawFormat").toUInt(), 1u | 4u | 32u);
  EXPECT_EQ(wrapped.property("LumisTranSparent_DrawFormat").toUInt(), 16u);
  EXPECT_EQ(single.property("LumisTranSparent_DrawFormat").toUInt(), 32u);
  EXPECT_EQ(centred.property("LumisTranSparent_TextColor").toUInt(), 0x0000FFu);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Centred both ways, in the text colour.
  const QImage centred_image = shown(&window, &centred);
  const QRect text = changed_box(centred_image, picture_under(window, &centred));
  ASSERT_FALSE(text.isEmpty());
  // The centre of a 200 x 40 label is (100, 20); 2 pixels of slack allow for glyph shapes.
  EXPECT_NEAR(text.center().x(), 100, 2);
  EXPECT_NEAR(text.center().y(), 20, 2);
  int red = 0, other = 0;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x) {
      QColor c = centred_image.pixelColor(x, y);
      // Nearly pure red counts as text; the picture never has green or blue below 160, so such
      // pixels can only come from the text.
      if (c.red() > 230 && c.green() < 40 && c.blue() < 40) ++red;
      if (c.blue() < 60 && c.red() < 60) ++other;  // a dark or green pixel would not belong to red text
    }
  EXPECT_GT(red, 5);
  EXPECT_EQ(other, 0);

  // Word breaks give several lines from the top; a single line stays one line high.
  const QRect wrapped_text = changed_box(shown(&window, &wrapped), picture_under(window, &wrapped));
  const QRect single_text = changed_box(shown(&window, &single), picture_under(window, &single));
  EXPECT_LE(wrapped_text.top(), 3);
  // Over 36 rows, three 12-pixel lines, shows wrapping in the 70-wide label; the single-line
  // label, with the same text and size, must stay within 14 rows.
  EXPECT_GT(wrapped_text.height(), 3 * 12);
  EXPECT_LE(single_text.height(), 14);
  EXPECT_LE(single_text.top(), 3);
}

TEST_F(TransparentTest, FontOptions) {
  QLabel plain(QStringLiteral("记住账号"));
  QLabel styled(QStringLiteral("记住账号"));
  // The plain label passes size 0; the styled one passes 16 and three font flags set.
  ASSERT_TRUE(rd::make_transparent(&plain, 0, 0, false, 0, 0));
  ASSERT_TRUE(rd::make_transparent(&styled, 0, 0, false, 0, 16, true, true, true));

  const QFont plain_font = plain.property("LumisTranSparent_hFont").value<QFont>();
  EXPECT_EQ(plain_font.pixelSize(), 12);  // 0 counts as 12
  EXPECT_EQ(plain_font.weight(), QFont::Normal);
  EXPECT_FALSE(plain_font.italic() || plain_font.underline() || plain_font.strikeOut());
  // The font is both stored in the property and set on the label itself.
  EXPECT_EQ(plain.font(), plain_font);

  const QFont styled_font = styled.property("LumisTranSparent_hFont").value<QFont>();
  EXPECT_EQ(styled_font.pixelSize(), 16);
  EXPECT_EQ(styled_font.weight(), QFont::Bold);
  EXPECT_TRUE(styled_font.italic());
  EXPECT_TRUE(styled_font.underline());
  EXPECT_EQ(styled.font(), styled_font);
}

TEST_F(TransparentTest, SecondCallRenewsSettingsButHooksOnce) {
  PictureWindow window(200, 40);
  QRadioButton radio(QStringLiteral("有一定几率爆文(数量少)"), &window);
  radio.setGeometry(0, 4, 180, 32);
  ASSERT_TRUE(rd::make_transparent(&radio));
  // The hook object is kept in a dynamic property as a QObject pointer, so its identity can be
  // compared after the second call.
  QObject* hook = radio.property("LumisTranSparentProc").value<QObject*>();
  ASSERT_NE(hook, nullptr);

  // 0x00FF00 is green in either byte order, so the colour count below does not depend on how the
  // value is read.
  ASSERT_TRUE(rd::make_transparent(&radio, 2, 2, true, 0x00FF00, 14));
  EXPECT_EQ(radio.property("LumisTranSparentProc").value<QObject*>(), hook);
  // Exactly one child named LumisTranSparentProc shows the second call added no hook.
  EXPECT_EQ(radio.findChildren<QObject*>(QStringLiteral("LumisTranSparentProc")).size(), 1);
  EXPECT_EQ(radio.property("LumisTranSparent_TextColor").toUInt(), 0x00FF00u);
  EXPECT_EQ(radio.property("LumisTranSparent_DrawFormat").toUInt(), 2u | 8u | 16u);
  EXPECT_EQ(radio.property("LumisTranSparent_hFont").value<QFont>().pixelSize(), 14);

  // Still painted once, by the one hook: the mark and green text over the picture.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QImage image = shown(&window, &radio);
  // Still the unchecked radio cell at top 9 of a 32-high button.
  EXPECT_TRUE(cell_drawn_at(image, picture_under(window, &radio), 32, 0, 9, true));
  int green = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 15; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (c.green() > 230 && c.red() < 40 && c.blue() < 40) ++green;
    }
  EXPECT_GT(green, 5);
}

TEST_F(TransparentTest, OtherKindsAreRefusedAndKeepTheirLook) {
  struct Refused {
    const char* name;
    // Each factory builds its control on the given parent, so the control goes with that case's
    // window.
    std::function<QWidget*(QWidget*)> make;
  };
  const Refused cases[] = {
      {"push button", [](QWidget* p) { return new QPushButton(QStringLiteral("生成标题"), p); }},
      {"checkable push button",
       [](QWidget* p) {
         auto* b = new QPushButton(QStringLiteral("记住账号"), p);
         b->setCheckable(true);
         b->setChecked(true);
         return b;
       }},
      {"tool button", [](QWidget* p) { return new QToolButton(p); }},
      {"group box", [](QWidget* p) { return new QGroupBox(QStringLiteral("标题"), p); }},
      {"combo box",
       [](QWidget* p) {
         auto* c = new QComboBox(p);
         c->addItem(QStringLiteral("一"));
         return c;
       }},
      {"list view", [](QWidget* p) { return new QListView(p); }},
  };
  // A null widget is refused before any case runs.
  EXPECT_FALSE(rd::make_transparent(nullptr));
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    PictureWindow window(200, 60);
    QWidget* control = c.make(&window);
    control->setGeometry(10, 10, 150, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The control's look before the call, taken once the window is exposed, for an exact pixel
    // comparison afterwards.
    const QImage before = shown(&window, control);
    const QFont font_before = control->font();
    const bool fill_before = control->autoFillBackground();

    EXPECT_FALSE(rd::make_transparent(control));
    // A refused call must leave no trace: no dynamic property, no hook child, the same font and
    // background filling, and identical pixels.
    EXPECT_TRUE(control->dynamicPropertyNames().isEmpty());
    EXPECT_TRUE(control->findChildren<QObject*>(QStringLiteral("LumisTranSparentProc")).isEmpty());
    EXPECT_EQ(control->font(), font_before);
    EXPECT_EQ(control->autoFillBackground(), fill_before);
    EXPECT_EQ(shown(&window, control), before);
  }
}

TEST_F(TransparentTest, KindCodesFollowTheWidgetClass) {
  QLabel label;
  QCheckBox check;
  QRadioButton radio;
  QPushButton push;
  QToolButton tool;
  QGroupBox group;
  QComboBox combo;
  QWidget plain;
  // kind_of goes by class alone: QLabel 1, QCheckBox 5, QRadioButton 6, QPushButton and
  // QToolButton both 3, QGroupBox 4; a QComboBox, a plain QWidget and nullptr all give 0.
  EXPECT_EQ(rd::kind_of(&label), 1);
  EXPECT_EQ(rd::kind_of(&check), 5);
  EXPECT_EQ(rd::kind_of(&radio), 6);
  EXPECT_EQ(rd::kind_of(&push), 3);
  EXPECT_EQ(rd::kind_of(&tool), 3);
  EXPECT_EQ(rd::kind_of(&group), 4);
  EXPECT_EQ(rd::kind_of(&combo), 0);
  EXPECT_EQ(rd::kind_of(&plain), 0);
  EXPECT_EQ(rd::kind_of(nullptr), 0);
}

TEST(StyleBits, WindowFlagsAndAttributesReportWhetherTheyChanged) {
  QWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const quint32 on_top = static_cast<quint32>(Qt::WindowStaysOnTopHint);
  // Arguments are the bits to clear then the bits to set; the result tells whether the flags
  // changed.
  EXPECT_TRUE(rd::set_style_bits(&window, 0, on_top));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());  // changing the flags does not hide the window
  // Setting a bit that is already set changes nothing, so false.
  EXPECT_FALSE(rd::set_style_bits(&window, 0, on_top));
  EXPECT_TRUE(rd::set_style_bits(&window, on_top, 0));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(rd::set_style_bits(nullptr, 0, on_top));

  // set_ex_style_bits does the same for widget attributes, with a list to clear then a list to
  // set.
  EXPECT_TRUE(rd::set_ex_style_bits(&window, {}, {Qt::WA_TransparentForMouseEvents}));
  EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(rd::set_ex_style_bits(&window, {}, {Qt::WA_TransparentForMouseEvents}));
  // Set wins over clear for the same attribute, as (style & ~clear) | set does.
  EXPECT_FALSE(rd::set_ex_style_bits(&window, {Qt::WA_TransparentForMouseEvents}, {Qt::WA_TransparentForMouseEvents}));
  // Clearing the attribute on its own does change it, so true.
  EXPECT_TRUE(rd::set_ex_style_bits(&window, {Qt::WA_TransparentForMouseEvents}, {}));
  EXPECT_FALSE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(TransparentTest, Screenshots) {
  // A small title-kind panel over a picture: transparent controls, with an untouched
  // radio button for comparison.
  PictureWindow window(360, 150);
  QRadioButton first(QStringLiteral("灵感可参考类型(数量多)"), &window);
  QRadioButton second(QStringLiteral("有一定几率爆文(数量少)"), &window);
  QRadioButton normal(QStringLiteral("普通单选框(未处理)"), &window);
  QCheckBox remember(QStringLiteral("记住账号"), &window);
  QCheckBox disabled(QStringLiteral("记住密码(禁用)"), &window);
  QLabel label(QStringLiteral("关键词1:"), &window);
  first.setGeometry(8, 8, 170, 32);
  second.setGeometry(180, 8, 170, 32);
  normal.setGeometry(8, 44, 200, 32);
  remember.setGeometry(8, 80, 120, 24);
  disabled.setGeometry(140, 80, 150, 24);
  label.setGeometry(8, 112, 120, 32);
  first.setChecked(true);
  remember.setChecked(true);
  disabled.setChecked(true);
  disabled.setEnabled(false);
  // Four controls take the defaults; the radio button named normal is left untouched for
  // comparison.
  for (QWidget* w : {static_cast<QWidget*>(&first), static_cast<QWidget*>(&second), static_cast<QWidget*>(&remember),
                     static_cast<QWidget*>(&disabled)})
    ASSERT_TRUE(rd::make_transparent(w));
  // The label alone gets a text colour, pixel size 14 and one font flag set.
  ASSERT_TRUE(rd::make_transparent(&label, 1, 1, false, 0x0000C0, 14, true));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window is scaled by two, 360 x 150 to 720 x 300, and the marks by six, 72 x 198 to 432 x
  // 1188, to be looked at by eye.
  save_screenshot(window.grab().toImage().scaled(720, 300), QStringLiteral("transparent_controls.png"));
  save_screenshot(rd::transparency_marks().scaled(72 * 6, 198 * 6), QStringLiteral("transparency_marks_x6.png"));
  // Only the first picture's file is checked for existence.
  EXPECT_TRUE(QFile::exists(QStringLiteral(RD_SCREENSHOT_DIR "/transparent_controls.png")));
}

}  // namespace
