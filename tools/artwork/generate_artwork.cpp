// SPDX-License-Identifier: MIT
// Draws every picture of the windows' skin with QPainter and writes them as PNG files.
// Palette: ink (dark slate), rice paper (warm off-white) and vermilion, the colours of
// a Chinese writing desk; one accent colour, legible dark text on light ground.
//
// Usage:
//   artwork-generator OUTPUT_DIR              the windows' pictures
//   artwork-generator --icons DIR NAME        the program's icon in the hicolor sizes,
//                                             DIR/hicolor/<N>x<N>/apps/NAME.png, and
//                                             DIR/hicolor/scalable/apps/NAME.svg
//   artwork-generator --check-icons DIR NAME  exit status 1 when the icons under DIR are
//                                             not what --icons draws now
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Palette roles as the drawing code uses them: kLine for one-pixel borders and rules, kField for
// the inside of input fields, kCard for the white cards, kMuted for secondary text and field
// icons, and kDisabled for greyed-out fills and the disabled logo.
const QColor kInk(0x24, 0x30, 0x3D);
const QColor kInkLight(0x33, 0x44, 0x56);
const QColor kPaper(0xF7, 0xF4, 0xEE);
const QColor kCard(0xFF, 0xFF, 0xFF);
const QColor kLine(0xE4, 0xDE, 0xD3);
const QColor kField(0xFB, 0xFA, 0xF7);
const QColor kVermilion(0xD2, 0x45, 0x2F);
const QColor kVermilionDark(0xB3, 0x36, 0x24);
const QColor kText(0x2B, 0x2F, 0x36);
const QColor kMuted(0x8C, 0x92, 0x9C);
const QColor kDisabled(0xC9, 0xC6, 0xC0);

// Output directory for save(); main sets it from OUTPUT_DIR before any window is drawn, and the
// --icons modes never use it.
QString g_out;

// Sizes are set in pixels, not points, so text in the PNGs has the same height in image pixels
// whatever the screen's resolution.
QFont font(int pixel, bool bold = false) {
  QFont f(QStringLiteral("Noto Sans CJK SC"));
  f.setPixelSize(pixel);
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// Every picture starts fully transparent in premultiplied ARGB32, so anything not painted stays
// see-through; check_icons converts loaded files to this same format before comparing.
QImage canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Appends ".png" to the name under g_out; on any write failure it ends the whole process with
// status 1 instead of returning.
void save(const QImage& image, const char* name) {
  const QString path = g_out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// Called right after each QPainter is made, so shapes, text and scaled pixmaps are all drawn
// antialiased.
void begin(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// A nib-and-stroke mark: a round ink seal with a brush-pen nib, used as the logo and
// as the program's icon. Its shapes are kept apart from the drawing, so the scalable
// icon is written from the same geometry.
struct LogoMark {
  // seal is the square bounding the rounded seal, seal_radius its corner radius, nib a closed
  // filled path, and base the line under the nib, stroked base_width wide.
  QRectF seal;
  qreal seal_radius;
  QPainterPath nib;
  QLineF base;
  qreal base_width;
};

// All geometry scales with r; for centre (32, 32) and r 30, seal is 2..62 on both axes with corner
// radius 11.4, s is 3, the nib starts at (15.5, 48.5), and the base runs from (14, 52.4) to (29,
// 52.4) with width 4.2.
LogoMark logo_mark(QPointF centre, qreal r) {
  LogoMark mark;
  mark.seal = QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  mark.seal_radius = r * 0.38;
  // Nib and base coordinates are in tenths of r, so the mark keeps its shape at every size.
  const qreal s = r / 10.0;
  mark.nib.moveTo(centre + QPointF(-5.5 * s, 5.5 * s));
  mark.nib.lineTo(centre + QPointF(2.5 * s, -4.5 * s));
  mark.nib.quadTo(centre + QPointF(5.5 * s, -6.5 * s), centre + QPointF(6.2 * s, -4.0 * s));
  mark.nib.lineTo(centre + QPointF(-3.5 * s, 6.5 * s));
  mark.nib.closeSubpath();
  mark.base = QLineF(centre + QPointF(-6.0 * s, 6.8 * s), centre + QPointF(-1.0 * s, 6.8 * s));
  mark.base_width = 1.4 * s;
  return mark;
}

// Paints the seal first, then the nib over it, then the round-capped base; save and restore leave
// the caller's pen and brush as they were.
void draw_logo_mark(QPainter& p, QPointF centre, qreal r, const QColor& seal, const QColor& nib) {
  const LogoMark mark = logo_mark(centre, r);
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(seal);
  p.drawRoundedRect(mark.seal, mark.seal_radius, mark.seal_radius);
  p.setBrush(nib);
  p.drawPath(mark.nib);
  p.setPen(QPen(nib, mark.base_width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(mark.base);
  p.restore();
}

void draw_field(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(QPen(kLine, 1));
  p.setBrush(kField);
  // Insetting by half a pixel puts the one-pixel outline on pixel centres; for (14, 47, 246, 40)
  // the border runs from 14.5 to 259.5 across.
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.restore();
}

// Small line icons drawn at the left of the login fields.
void icon_user(QPainter& p, QPointF c) {
  // Each field icon is an outline about 13 to 15 pixels across, centred on c, in a 1.5-pixel
  // kMuted pen, and restores the painter state when done.
  p.save();
  p.setPen(QPen(kMuted, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c + QPointF(0, -3.5), 3.5, 3.5);
  QPainterPath body;
  body.moveTo(c + QPointF(-6.5, 7));
  body.quadTo(c + QPointF(0, -2), c + QPointF(6.5, 7));
  p.drawPath(body);
  p.restore();
}

void icon_lock(QPainter& p, QPointF c) {
  p.save();
  p.setPen(QPen(kMuted, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 1, 12, 9), 2, 2);
  // Qt arc angles are in sixteenths of a degree, so 0 to 180 * 16 draws the upper half of the
  // ellipse as the shackle above the body.
  p.drawArc(QRectF(c.x() - 4, c.y() - 8, 8, 10), 0, 180 * 16);
  p.drawPoint(c + QPointF(0, 3.5));
  p.restore();
}

void icon_shield(QPainter& p, QPointF c) {
  p.save();
  p.setPen(QPen(kMuted, 1.5));
  p.setBrush(Qt::NoBrush);
  QPainterPath s;
  s.moveTo(c + QPointF(0, -7.5));
  s.lineTo(c + QPointF(6.5, -5));
  s.quadTo(c + QPointF(6.5, 4), c + QPointF(0, 8));
  s.quadTo(c + QPointF(-6.5, 4), c + QPointF(-6.5, -5));
  s.closeSubpath();
  p.drawPath(s);
  p.drawPolyline(QPolygonF({c + QPointF(-3, 0.5), c + QPointF(-0.5, 3), c + QPointF(3.5, -2)}));
  p.restore();
}

void icon_mail(QPainter& p, QPointF c) {
  p.save();
  p.setPen(QPen(kMuted, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(c.x() - 7, c.y() - 5, 14, 10), 1.5, 1.5);
  p.drawPolyline(QPolygonF({c + QPointF(-6.5, -4), c + QPointF(0, 1), c + QPointF(6.5, -4)}));
  p.restore();
}

// A wide action button: vermilion gradient, white label; disabled in warm grey.
QImage action_button(int w, int h, const QString& label, bool enabled) {
  QImage image = canvas(w, h);
  QPainter p(&image);
  begin(p);
  // The rectangle leaves room for the shadow below; for 131 x 40 it is (1, 1, 129, 37), and the
  // shadow shifted 1.5 down still ends inside the 40-pixel image.
  QRectF r(1, 1, w - 2, h - 3);
  if (enabled) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB3, 0x36, 0x24, 60));
    // The translucent shadow is drawn before the face so the gradient face covers all of it except
    // a strip along the bottom.
    p.drawRoundedRect(r.translated(0, 1.5), 8, 8);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0xE0, 0x57, 0x3F));
    g.setColorAt(1, kVermilionDark);
    p.setBrush(g);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(kDisabled);
  }
  p.drawRoundedRect(r, 8, 8);
  p.setPen(Qt::white);
  // Buttons at least 36 pixels high get a 16-pixel label and lower ones 14; the 40-pixel login and
  // register buttons take 16.
  p.setFont(font(h >= 36 ? 16 : 14, true));
  QFont f = p.font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  p.setFont(f);
  // Cutting 4 pixels from the left of the box moves the centred, widely spaced label 2 pixels to
  // the right.
  p.drawText(r.adjusted(4, 0, 0, 0), Qt::AlignCenter, label);
  return image;
}

QImage tab_button(const QString& label, bool selected) {
  // The label sits in the top 24 of the 28 rows; below it, a selected tab gets a 40-pixel
  // vermilion bar centred at x 30..70, and an unselected tab gets a one-pixel rule across the full
  // width.
  QImage image = canvas(100, 28);
  QPainter p(&image);
  begin(p);
  p.setFont(font(15, selected));
  p.setPen(selected ? kVermilion : kMuted);
  p.drawText(QRectF(0, 0, 100, 24), Qt::AlignCenter, label);
  p.setPen(Qt::NoPen);
  if (selected) {
    p.setBrush(kVermilion);
    p.drawRoundedRect(QRectF(30, 24.5, 40, 3), 1.5, 1.5);
  } else {
    p.setBrush(kLine);
    p.drawRect(QRectF(0, 26.5, 100, 1));
  }
  return image;
}

void login_window() {
  // Window background, 300 x 472: ink header with the brand, paper body.
  QImage bg = canvas(300, 472);
  {
    QPainter p(&bg);
    begin(p);
    p.fillRect(bg.rect(), kPaper);
    // The diagonal gradient runs from the top-left corner toward (300, 100), so the header
    // lightens toward its lower right.
    QLinearGradient head(0, 0, 300, 100);
    head.setColorAt(0, kInk);
    head.setColorAt(1, kInkLight);
    p.fillRect(QRect(0, 0, 300, 96), head);
    // A faint brush stroke across the header.
    p.setPen(Qt::NoPen);
    // The glow is centred near the top-right corner and fades to full transparency at radius 140;
    // drawing only the header rectangle keeps it out of the paper body.
    QRadialGradient glow(QPointF(250, 10), 140);
    glow.setColorAt(0, QColor(0xD2, 0x45, 0x2F, 70));
    glow.setColorAt(1, QColor(0xD2, 0x45, 0x2F, 0));
    p.setBrush(glow);
    p.drawRect(QRect(0, 0, 300, 96));
    draw_logo_mark(p, QPointF(46, 50), 18, kVermilion, Qt::white);
    p.setPen(Qt::white);
    p.setFont(font(20, true));
    p.drawText(QRectF(74, 26, 220, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("智能洗稿助手"));
    p.setPen(QColor(0xC9, 0xD2, 0xDC));
    p.setFont(font(11));
    p.drawText(QRectF(75, 54, 220, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Rewrite Desk · 让每一篇文章焕然一新"));
    // The card that holds the two pages (the tab control sits at 14,142).
    p.setPen(QPen(kLine, 1));
    p.setBrush(kCard);
    // Half-pixel coordinates keep the card's one-pixel border crisp; the card ends at y 439.5,
    // above the footer text drawn from y 444.
    p.drawRoundedRect(QRectF(10.5, 100.5, 279, 339), 10, 10);
    p.setPen(kMuted);
    p.setFont(font(11));
    p.drawText(QRectF(0, 444, 300, 20), Qt::AlignCenter, QStringLiteral("写作更轻松 · 原创更高效"));
  }
  save(bg, "login_background");

  // Close button on the header, 36 x 21.
  for (bool enabled : {true, false}) {
    QImage img = canvas(36, 21);
    QPainter p(&img);
    begin(p);
    // Enabled and disabled close marks differ only in the cross colour, a light grey on the ink
    // header against a darker grey.
    p.setPen(QPen(enabled ? QColor(0xE6, 0xEA, 0xEF) : QColor(0x7A, 0x86, 0x93), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13.5, 6), QPointF(22.5, 15));
    p.drawLine(QPointF(22.5, 6), QPointF(13.5, 15));
    // The painter is ended before the image is saved; the braced blocks elsewhere get the same
    // effect when their painter goes out of scope.
    p.end();
    save(img, enabled ? "login_close" : "login_close_disabled");
  }

  // Each of the two tabs is drawn twice, selected and unselected, under separate file names.
  save(tab_button(QStringLiteral("账号登录"), true), "tab_login_selected");
  save(tab_button(QStringLiteral("账号登录"), false), "tab_login_unselected");
  save(tab_button(QStringLiteral("注册账号"), true), "tab_register_selected");
  save(tab_button(QStringLiteral("注册账号"), false), "tab_register_unselected");

  save(action_button(131, 40, QStringLiteral("登 录"), true), "button_login");
  save(action_button(131, 40, QStringLiteral("登 录"), false), "button_login_disabled");
  save(action_button(131, 40, QStringLiteral("立即注册"), true), "button_register");
  save(action_button(131, 40, QStringLiteral("立即注册"), false), "button_register_disabled");

  // Login page, 274 x 293: fields framed around the edit boxes' places.
  QImage login = canvas(274, 293);
  {
    QPainter p(&login);
    begin(p);
    p.fillRect(login.rect(), kCard);
    p.setPen(kMuted);
    p.setFont(font(12));
    p.drawText(QRectF(16, 12, 242, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("欢迎回来，开始今天的创作"));
    // Username and password fields are 40 high at y 47 and 96; each icon sits 14 pixels from the
    // field's left edge at its vertical middle.
    draw_field(p, QRectF(14, 47, 246, 40));
    icon_user(p, QPointF(28, 67));
    draw_field(p, QRectF(14, 96, 246, 40));
    icon_lock(p, QPointF(28, 116));
    draw_field(p, QRectF(14, 150, 134, 38));
    icon_shield(p, QPointF(28, 169));
    // Frame of the captcha picture (160,152, 96 x 32).
    p.setPen(QPen(kLine, 1));
    p.setBrush(kField);
    // The frame spans 157.5..259.5 across and 149.5..187.5 down, enclosing the 96 x 32 captcha at
    // (160, 152) with about two pixels to spare on each side.
    p.drawRoundedRect(QRectF(157.5, 149.5, 102, 38), 6, 6);
  }
  save(login, "login_page");

  QImage reg = canvas(274, 293);
  {
    QPainter p(&reg);
    begin(p);
    p.fillRect(reg.rect(), kCard);
    p.setPen(kMuted);
    p.setFont(font(12));
    p.drawText(QRectF(24, 10, 234, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("注册新账号，免费体验智能写作"));
    // The register page holds four fields, 36 high; the last one is narrowed to 128 to make room
    // for the captcha frame on its right.
    draw_field(p, QRectF(22, 46, 230, 36));
    icon_user(p, QPointF(36, 64));
    draw_field(p, QRectF(22, 90, 230, 36));
    icon_lock(p, QPointF(36, 108));
    draw_field(p, QRectF(22, 134, 230, 36));
    icon_mail(p, QPointF(36, 152));
    draw_field(p, QRectF(22, 174, 128, 36));
    icon_shield(p, QPointF(36, 192));
    p.setPen(QPen(kLine, 1));
    p.setBrush(kField);
    p.drawRoundedRect(QRectF(152.5, 177.5, 102, 38), 6, 6);
  }
  save(reg, "register_page");

  // Check-box marks, 14 x 14.
  for (bool on : {true, false}) {
    QImage img = canvas(14, 14);
    QPainter p(&img);
    begin(p);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(kVermilion);
      // The checked mark fills the whole 14-pixel square in vermilion with a white tick, and the
      // unchecked mark is a grey outline on white inset by one pixel.
      p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 3, 3);
      p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(3.5, 7.2), QPointF(6, 9.8), QPointF(10.8, 4.5)}));
    } else {
      p.setPen(QPen(QColor(0xB9, 0xB4, 0xAA), 1.2));
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(1, 1, 12, 12), 3, 3);
    }
    p.end();
    save(img, on ? "checkbox_on" : "checkbox_off");
  }

  // Window icon.
  QImage icon = canvas(64, 64);
  {
    QPainter p(&icon);
    begin(p);
    // Radius 30 on a 64-pixel canvas is the same geometry draw_icon(64) and icon_svg use, so this
    // icon matches the installed 64-pixel one.
    draw_logo_mark(p, QPointF(32, 32), 30, kVermilion, Qt::white);
  }
  save(icon, "app_icon");
}

// A top-bar button of the main window: icon above a small caption, on the ink bar.
QImage bar_button(int w, const QString& caption, int kind, bool enabled) {
  // The 38-pixel height matches the ink bar of main_background, and the ink fill lets the button
  // blend into it.
  QImage img = canvas(w, 38);
  QPainter p(&img);
  begin(p);
  p.fillRect(img.rect(), kind == 2 ? kInk : kInk);
  const QColor fg = enabled ? QColor(0xE8, 0xEC, 0xF0) : QColor(0x6D, 0x7A, 0x88);
  p.setPen(QPen(fg, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const qreal cx = w / 2.0;
  if (kind == 0) {  // check-in: calendar with a tick
    if (enabled) {
      p.setPen(Qt::NoPen);
      p.setBrush(kVermilion);
      // When enabled, the check-in button sits on a vermilion pill with fully rounded ends, and
      // its strokes turn white and thinner.
      p.drawRoundedRect(QRectF(5, 7, w - 10, 24), 12, 12);
      p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12, 13, 11, 11), 2, 2);
    p.drawLine(QPointF(12, 16.5), QPointF(23, 16.5));
    p.drawPolyline(QPolygonF({QPointF(14.8, 20), QPointF(16.8, 22), QPointF(20.5, 18.4)}));
    p.setFont(font(12, true));
    // The caption is white on the pill when enabled, and otherwise takes the grey stroke colour.
    p.setPen(enabled ? Qt::white : fg);
    p.drawText(QRectF(25, 7, w - 29, 24), Qt::AlignVCenter | Qt::AlignLeft, caption);
  } else if (kind == 1) {  // minimise
    // kind 1 draws a single horizontal stroke; any kind other than 0 or 1 draws the close cross.
    p.drawLine(QPointF(cx - 7, 19.5), QPointF(cx + 7, 19.5));
  } else {  // close
    p.drawLine(QPointF(cx - 6, 13), QPointF(cx + 6, 25));
    p.drawLine(QPointF(cx + 6, 13), QPointF(cx - 6, 25));
  }
  return img;
}

// Changes the painter's pen, brush and font without restoring them, so the caller sets its own
// before drawing again.
void heading(QPainter& p, qreal x, qreal y, const QString& text) {
  p.setPen(Qt::NoPen);
  p.setBrush(kVermilion);
  p.drawRoundedRect(QRectF(x, y + 4, 4, 16), 2, 2);
  p.setPen(kText);
  p.setFont(font(15, true));
  p.drawText(QRectF(x + 12, y, 300, 24), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void main_window() {
  // The main window is 999 x 760: a 38-pixel ink bar, two cards from y 50.5 to 733.5, and a footer
  // strip from y 736.
  QImage bg = canvas(999, 760);
  {
    QPainter p(&bg);
    begin(p);
    p.fillRect(bg.rect(), kPaper);
    p.fillRect(QRect(0, 0, 999, 38), kInk);
    // Two cards: the rewriting desk on the left, the title helper on the right.
    p.setPen(QPen(kLine, 1));
    p.setBrush(kCard);
    p.drawRoundedRect(QRectF(10.5, 50.5, 484, 683), 10, 10);
    p.drawRoundedRect(QRectF(506.5, 50.5, 482, 683), 10, 10);
    heading(p, 24, 58, QStringLiteral("原文内容"));
    heading(p, 24, 412, QStringLiteral("改写结果"));
    heading(p, 520, 58, QStringLiteral("爆款标题生成"));
    p.setPen(kMuted);
    p.setFont(font(12));
    p.drawText(QRectF(120, 58, 360, 24), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("粘贴文章，单次不超过 2000 字"));
    p.drawText(QRectF(620, 58, 355, 24), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("填写关键词，一键生成标题"));
    p.setPen(QPen(kLine, 1));
    // Thin rules split the right card at y 300.5 and the left card at y 396.5, just above the
    // second heading at 412.
    p.drawLine(QPointF(520, 300.5), QPointF(975, 300.5));
    p.drawLine(QPointF(24, 396.5), QPointF(480, 396.5));
    // Footer strip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEE, 0xEA, 0xE2));
    p.drawRect(QRectF(0, 736, 999, 24));
  }
  save(bg, "main_background");

  // Each pass writes the enabled or disabled version of the logo and of the three bar buttons,
  // whose widths are 56, 55 and 58.
  for (bool enabled : {true, false}) {
    QImage logo = canvas(130, 38);
    QPainter p(&logo);
    begin(p);
    p.fillRect(logo.rect(), kInk);
    // In the disabled logo only the seal turns grey; the nib stays white.
    draw_logo_mark(p, QPointF(22, 19), 12, enabled ? kVermilion : kDisabled, Qt::white);
    p.setPen(enabled ? Qt::white : kDisabled);
    p.setFont(font(15, true));
    p.drawText(QRectF(40, 0, 90, 38), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("智能洗稿"));
    p.end();
    save(logo, enabled ? "main_logo" : "main_logo_disabled");
    save(bar_button(56, QStringLiteral("签到"), 0, enabled), enabled ? "main_checkin" : "main_checkin_disabled");
    save(bar_button(55, QString(), 1, enabled), enabled ? "main_minimise" : "main_minimise_disabled");
    save(bar_button(58, QString(), 2, enabled), enabled ? "main_close" : "main_close_disabled");
  }
}

// The program's icon: the logo mark on a transparent square, as the 64-pixel window
// icon is drawn.
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

QImage draw_icon(int size) {
  QImage icon = canvas(size, size);
  QPainter p(&icon);
  begin(p);
  draw_logo_mark(p, QPointF(size / 2.0, size / 2.0), size * 30.0 / 64.0, kVermilion, Qt::white);
  return icon;
}

QString svg_number(qreal v) {
  QString text = QString::number(v, 'f', 3);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString svg_point(QPointF pt) { return svg_number(pt.x()) + QLatin1Char(' ') + svg_number(pt.y()); }

// Path data of a filled QPainterPath (Qt keeps quadratic pieces as cubic ones).
QString svg_path_data(const QPainterPath& path) {
  // Walks the path's elements in order; an empty path yields only "Z".
  QStringList parts;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      // Each new subpath closes the one before it.
      if (!parts.isEmpty()) parts << QStringLiteral("Z");
      parts << QStringLiteral("M ") + svg_point(e);
    } else if (e.isLineTo()) {
      parts << QStringLiteral("L ") + svg_point(e);
    } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
      parts << QStringLiteral("C ") + svg_point(e) + QLatin1Char(' ') + svg_point(path.elementAt(i + 1)) +
                   QLatin1Char(' ') + svg_point(path.elementAt(i + 2));
      i += 2;
    }
  }
  // Closes the last subpath.
  parts << QStringLiteral("Z");
  return parts.join(QLatin1Char(' '));
}

QByteArray icon_svg() {
  // Uses the same centre and radius as draw_icon(64), so the scalable icon has the PNGs' geometry
  // in a 64 x 64 viewBox.
  const LogoMark mark = logo_mark(QPointF(32, 32), 30);
  const QString white = QStringLiteral("#ffffff");
  QString svg;
  svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg +=
      QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n");
  svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" ry=\"%5\" fill=\"%6\"/>\n")
             .arg(svg_number(mark.seal.x()), svg_number(mark.seal.y()), svg_number(mark.seal.width()),
                  svg_number(mark.seal.height()), svg_number(mark.seal_radius), kVermilion.name());
  svg += QStringLiteral("  <path d=\"%1\" fill=\"%2\"/>\n").arg(svg_path_data(mark.nib), white);
  svg += QStringLiteral(
             "  <line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" stroke=\"%5\" stroke-width=\"%6\" "
             "stroke-linecap=\"round\"/>\n")
             .arg(svg_number(mark.base.x1()), svg_number(mark.base.y1()), svg_number(mark.base.x2()),
                  svg_number(mark.base.y2()), white, svg_number(mark.base_width));
  svg += QStringLiteral("</svg>\n");
  // check_icons compares these bytes exactly, so any change to number format or spacing here marks
  // the committed SVG as stale.
  return svg.toUtf8();
}

QString icon_path(const QString& dir, const QString& name, int size) {
  // %2 appears twice, so the size fills both sides; dir "icons", name "app" and size 48 give
  // "icons/hicolor/48x48/apps/app.png".
  return QStringLiteral("%1/hicolor/%2x%2/apps/%3.png").arg(dir).arg(size).arg(name);
}

QString svg_icon_path(const QString& dir, const QString& name) {
  return QStringLiteral("%1/hicolor/scalable/apps/%2.svg").arg(dir, name);
}

// Writes every PNG size and then the SVG, stopping with status 1 at the first file that cannot be
// written.
int write_icons(const QString& dir, const QString& name) {
  for (int size : kIconSizes) {
    const QString path = icon_path(dir, name, size);
    // Creates hicolor/NxN/apps under dir first, since saving a QImage does not create directories.
    QDir().mkpath(QFileInfo(path).path());
    if (!draw_icon(size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  const QString svg_path = svg_icon_path(dir, name);
  QDir().mkpath(QFileInfo(svg_path).path());
  QFile svg(svg_path);
  if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(icon_svg()) < 0) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(svg_path));
    return 1;
  }
  return 0;
}

// The committed icons are compared pixel by pixel (PNG bytes may differ between zlib
// versions while the picture is the same).
int check_icons(const QString& dir, const QString& name) {
  // Checks every file instead of stopping at the first mismatch, so one run lists every stale icon
  // before the single hint to regenerate them.
  int stale = 0;
  for (int size : kIconSizes) {
    const QString path = icon_path(dir, name, size);
    const QImage committed(path);
    // A loaded PNG may come back in another pixel format, so it is converted to the canvas format
    // and compared pixel by pixel with a fresh drawing; a missing or unreadable file gives a null
    // image and counts as stale.
    if (committed.isNull() || committed.convertToFormat(QImage::Format_ARGB32_Premultiplied) != draw_icon(size)) {
      std::fprintf(stderr, "%s is missing or not what the generator draws\n", qPrintable(path));
      ++stale;
    }
  }
  QFile svg(svg_icon_path(dir, name));
  // The SVG must match icon_svg() byte for byte; a file that cannot be opened counts as stale.
  if (!svg.open(QIODevice::ReadOnly) || svg.readAll() != icon_svg()) {
    std::fprintf(stderr, "%s is missing or not what the generator writes\n", qPrintable(svg.fileName()));
    ++stale;
  }
  if (stale)
    std::fprintf(stderr, "regenerate them: artwork-generator --icons %s %s\n", qPrintable(dir), qPrintable(name));
  return stale ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets the tool run with no display, while a platform set in the
  // environment is still respected.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Fonts and text drawing need a QGuiApplication, so it is created before any painting.
  QGuiApplication app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  // The icon modes need exactly three arguments; any other count falls through to the OUTPUT_DIR
  // form.
  if (argc == 4 && (mode == QLatin1String("--icons") || mode == QLatin1String("--check-icons"))) {
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    return mode == QLatin1String("--icons") ? write_icons(dir, name) : check_icons(dir, name);
  }
  // Status 2 marks a usage error, as opposed to status 1 for write failures and stale icons.
  if (argc != 2 || mode.startsWith(QLatin1String("--"))) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR | --icons DIR NAME | --check-icons DIR NAME\n", argv[0]);
    return 2;
  }
  // The directory is created before drawing; save() then exits with status 1 on the first file it
  // cannot write.
  g_out = mode;
  QDir().mkpath(g_out);
  login_window();
  main_window();
  return 0;
}
