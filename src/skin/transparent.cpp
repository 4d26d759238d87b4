// SPDX-License-Identifier: MIT
#include "skin/transparent.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QVariant>

#include <algorithm>
#include <cstdlib>

// The resource initialiser has to be named from the global namespace; calling it also
// keeps the resource object of this static library from being dropped by the linker.
static void rd_load_transparency_resources() { Q_INIT_RESOURCE(transparency); }

namespace rd {
namespace {

constexpr char kTypeProperty[] = "LumisTranSparentType";
constexpr char kFormatProperty[] = "LumisTranSparent_DrawFormat";
constexpr char kColorProperty[] = "LumisTranSparent_TextColor";
constexpr char kFontProperty[] = "LumisTranSparent_hFont";
// The hook is stored under this name and is also given it as its object name.
constexpr char kProcProperty[] = "LumisTranSparentProc";

// The mark image is 72 x 198 pixels of 3 bytes each. Rows of 216 bytes are a multiple of 4, so
// they need no padding. Pixels start after the 14-byte file header and the 40-byte info header.
constexpr int kMarkWidth = 72;
constexpr int kMarkHeight = 198;
constexpr int kMarkRowBytes = kMarkWidth * 3;
constexpr int kMarkPixelOffset = 54;
constexpr int kMarkFileSize = kMarkPixelOffset + kMarkRowBytes * kMarkHeight;  // 42822
// kCell is the side in pixels of one square mark cell; kTextLeft is where the text starts to the
// right of a mark.
constexpr int kCell = 13;
constexpr int kTextLeft = 15;

// Text format flags as the control keeps them.
constexpr quint32 kFormatCentre = 1;
constexpr quint32 kFormatRight = 2;
constexpr quint32 kFormatVCentre = 4;
constexpr quint32 kFormatBottom = 8;
constexpr quint32 kFormatWordBreak = 16;
constexpr quint32 kFormatSingleLine = 32;

struct MarkImages {
  QImage plain;  // check box cells are copied as they are
  QImage keyed;  // radio cells: magenta made transparent
  // ready is set only after both images exist, so init_transparency tries again after a failure.
  bool ready = false;
};

MarkImages& marks() {
  static MarkImages images;
  return images;
}

quint32 read_u32(const QByteArray& d, int at) {
  auto b = [&](int i) { return static_cast<quint32>(static_cast<unsigned char>(d[at + i])); };
  // BMP fields are little-endian: byte 0 is the lowest.
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}
quint32 read_u16(const QByteArray& d, int at) {
  return static_cast<quint32>(static_cast<unsigned char>(d[at])) |
         (static_cast<quint32>(static_cast<unsigned char>(d[at + 1])) << 8);
}

// Decodes the mark image, accepting only the exact layout it is made with: a
// 24-bit uncompressed bottom-up BMP of 72 x 198 pixels.
QImage decode_marks(const QByteArray& d) {
  if (d.size() != kMarkFileSize || d[0] != 'B' || d[1] != 'M') return {};
  // The offsets are BMP header fields: 2 is the file size and 10 the pixel offset. 14 is the info
  // header size, which must be 40, and 18 and 22 are width and height. 26 is planes, 28 is bits
  // per pixel, and 30 is compression, where 0 means none.
  if (read_u32(d, 2) != static_cast<quint32>(kMarkFileSize) || read_u32(d, 10) != kMarkPixelOffset) return {};
  if (read_u32(d, 14) != 40 || read_u32(d, 18) != kMarkWidth || read_u32(d, 22) != kMarkHeight) return {};
  if (read_u16(d, 26) != 1 || read_u16(d, 28) != 24 || read_u32(d, 30) != 0) return {};
  QImage image(kMarkWidth, kMarkHeight, QImage::Format_RGB32);
  for (int y = 0; y < kMarkHeight; ++y) {
    // The file is bottom-up, so output row y reads file row 197 - y. Each pixel is stored blue,
    // green, red.
    const auto* row = reinterpret_cast<const unsigned char*>(d.constData()) + kMarkPixelOffset +
                      (kMarkHeight - 1 - y) * kMarkRowBytes;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kMarkWidth; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  }
  return image;
}

QImage key_out_magenta(const QImage& image) {
  QImage keyed = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < keyed.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
    for (int x = 0; x < keyed.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == 0x00FF00FF) line[x] = 0;
  }
  return keyed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int qt_flags_from_format(quint32 format) {
  // The mnemonic is always shown. Horizontal centre beats right, and vertical centre beats bottom;
  // the default is left and top. For example, format 1 | 4 | 32 gives AlignHCenter | AlignVCenter
  // | TextSingleLine.
  int flags = Qt::TextShowMnemonic;
  if (format & kFormatCentre)
    flags |= Qt::AlignHCenter;
  else if (format & kFormatRight)
    flags |= Qt::AlignRight;
  else
    flags |= Qt::AlignLeft;
  if (format & kFormatVCentre)
    flags |= Qt::AlignVCenter;
  else if (format & kFormatBottom)
    flags |= Qt::AlignBottom;
  else
    flags |= Qt::AlignTop;
  if (format & kFormatWordBreak) flags |= Qt::TextWordWrap;
  if (format & kFormatSingleLine) flags |= Qt::TextSingleLine;
  return flags;
}

// For h_align and v_align, 1 means centre and 2 means right or bottom; other values leave left or
// top. Exactly one of word break or single line is always set, so (1, 2, false) gives 1 | 8 | 32 =
// 41.
quint32 format_from_options(int h_align, int v_align, bool word_wrap) {
  quint32 format = 0;
  if (h_align == 1) format |= kFormatCentre;
  if (h_align == 2) format |= kFormatRight;
  if (v_align == 1) format |= kFormatVCentre;
  if (v_align == 2) format |= kFormatBottom;
  format |= word_wrap ? kFormatWordBreak : kFormatSingleLine;
  return format;
}

QFont make_font(int font_height, bool bold, bool underline, bool italic) {
  QFont font;
  // SimSun where it is installed; otherwise a CJK face that has the same characters.
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei")});
  // A height of 0 falls back to 12 px, and a negative height uses its magnitude: -14 gives 14 px.
  font.setPixelSize(font_height == 0 ? 12 : std::abs(font_height));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setItalic(italic);
  font.setUnderline(underline);
  font.setStrikeOut(false);
  return font;
}

QString text_of(const QWidget* control) {
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  return {};
}

bool reports_check(const QWidget* control) {
  // A partially checked box counts as checked and gets the checked mark.
  if (auto* box = qobject_cast<const QCheckBox*>(control)) return box->checkState() != Qt::Unchecked;
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->isChecked();
  return false;
}

// Takes over the control's painting: the control's own paint never runs, so nothing
// but the mark and the text covers the parent's picture.
class TransparentPaintHook final : public QObject {
 public:
  // The hook is a child of the control, so it is destroyed with it.
  explicit TransparentPaintHook(QWidget* control) : QObject(control) { setObjectName(kProcProperty); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only paint events of its own parent are taken. Returning true keeps the control's own
    // paintEvent from running.
    if (event->type() != QEvent::Paint || watched != parent()) return false;
    paint(static_cast<QWidget*>(watched));
    return true;
  }

 private:
  static void paint(QWidget* control) {
    const int kind = control->property(kTypeProperty).toInt();
    int flags = qt_flags_from_format(control->property(kFormatProperty).toUInt());
    QRect text_rect = control->rect();
    QPainter painter(control);

    if (kind == kKindCheckBox || kind == kKindRadioButton) {
      const MarkImages& images = marks();
      // Check boxes use column 0 and radios column 32. Checked adds 52 rows and disabled adds 39,
      // so a checked, disabled radio uses the 13 x 13 cell at (32, 91).
      const int cell_x = kind == kKindRadioButton ? 32 : 0;
      const int cell_y = (reports_check(control) ? 52 : 0) + (control->isEnabled() ? 0 : 39);
      const QImage& source = kind == kKindRadioButton ? images.keyed : images.plain;
      if (!source.isNull())
        painter.drawImage(QPoint(0, (control->height() - kCell) / 2), source, QRect(cell_x, cell_y, kCell, kCell));
      text_rect.setLeft(kTextLeft);
      // For check boxes and radios the stored format is ignored: the text is always one
      // left-aligned, vertically centred line after the mark.
      flags = Qt::TextShowMnemonic | Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    }

    const QString text = text_of(control);
    // A control without text paints only its mark.
    if (text.isEmpty()) return;
    painter.setFont(control->property(kFontProperty).value<QFont>());
    const QColor color = color_from_colorref(control->property(kColorProperty).toUInt());
    painter.setPen(color);
    QRect drawn;
    painter.drawText(text_rect, flags, text, &drawn);
    if ((kind == kKindCheckBox || kind == kKindRadioButton) && control->hasFocus()) {
      // As the system draws a focused box's text: a dotted frame around it.
      painter.setPen(QPen(color, 1, Qt::DotLine));
      // The dotted frame follows the drawn text, 1 px wider and 1 px shorter, clipped to the text
      // area.
      painter.drawRect(drawn.adjusted(0, 0, 1, -1).intersected(text_rect.adjusted(0, 0, -1, -1)));
    }
  }
};

}  // namespace

QColor color_from_colorref(quint32 colorref) {
  // Red sits in the low byte and blue in bits 16 to 23: 0x0000FF is pure red, and 0x808080 gives
  // 128 in every channel.
  return QColor(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

int kind_of(const QWidget* control) {
  if (!control) return kKindNone;
  // Order matters: check and radio boxes are also QAbstractButtons, so they must be tested before
  // the push-button case.
  if (qobject_cast<const QCheckBox*>(control)) return kKindCheckBox;
  if (qobject_cast<const QRadioButton*>(control)) return kKindRadioButton;
  if (qobject_cast<const QAbstractButton*>(control)) return kKindPushButton;
  if (qobject_cast<const QGroupBox*>(control)) return kKindGroupBox;
  if (qobject_cast<const QLabel*>(control)) return kKindText;
  return kKindNone;
}

bool init_transparency() {
  MarkImages& images = marks();
  // Once it has succeeded, later calls return at once. After a failure, each call tries loading
  // again.
  if (images.ready) return true;
  rd_load_transparency_resources();
  QFile file(QStringLiteral(":/skin/transparency/marks.bmp"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  QImage plain = decode_marks(file.readAll());
  if (plain.isNull()) return false;
  images.keyed = key_out_magenta(plain);
  images.plain = std::move(plain);
  images.ready = true;
  return true;
}

const QImage& transparency_marks() { return marks().plain; }

bool make_transparent(QWidget* control, int h_align, int v_align, bool word_wrap, quint32 text_color, int font_height,
                      bool bold, bool underline, bool italic) {
  if (!control) return false;
  const int kind = kind_of(control);
  // Only labels, check boxes and radio buttons are hooked; push buttons, group boxes and unknown
  // widgets are refused.
  if (kind == kKindNone || kind == kKindPushButton || kind == kKindGroupBox) return false;
  // Normally done at start-up; a control made transparent before that still gets marks.
  init_transparency();

  // If the marks failed to load, the control is still hooked and paint draws only its text.
  control->setProperty(kTypeProperty, kind);
  control->setProperty(kFormatProperty, format_from_options(h_align, v_align, word_wrap));
  const QFont font = make_font(font_height, bold, underline, italic);
  // The font is set on the control and also kept in the property that paint reads.
  control->setFont(font);
  control->setProperty(kFontProperty, font);
  control->setProperty(kColorProperty, text_color);

  // The control is hooked once: later calls only update the properties and reuse the filter.
  if (!control->property(kProcProperty).value<QObject*>()) {
    auto* hook = new TransparentPaintHook(control);
    control->installEventFilter(hook);
    control->setProperty(kProcProperty, QVariant::fromValue<QObject*>(hook));
  }

  // Non-opaque: Qt then paints the parent (and any sibling beneath) under the control
  // before the control's own paint, which is what lets the picture show through.
  control->setAutoFillBackground(false);
  // Clears the three attributes and sets none; each one that is already off is left as it is.
  set_ex_style_bits(control, {Qt::WA_OpaquePaintEvent, Qt::WA_NoSystemBackground, Qt::WA_StyledBackground}, {});
  control->update();
  return true;
}

bool set_style_bits(QWidget* window, quint32 clear, quint32 set) {
  if (!window) return false;
  const quint32 old_flags = static_cast<quint32>(window->windowFlags().toInt());
  const quint32 new_flags = (old_flags & ~clear) | set;
  // Returns false when the flags would not change.
  if (new_flags == old_flags) return false;
  const bool was_hidden = window->isHidden();
  window->setWindowFlags(Qt::WindowFlags::fromInt(static_cast<int>(new_flags)));
  // setWindowFlags hides the widget, so a window that was visible is shown again.
  if (!was_hidden) window->show();
  return true;
}

bool set_ex_style_bits(QWidget* window, std::initializer_list<Qt::WidgetAttribute> clear,
                       std::initializer_list<Qt::WidgetAttribute> set) {
  if (!window) return false;
  bool changed = false;
  auto apply = [&](Qt::WidgetAttribute attribute, bool on) {
    if (window->testAttribute(attribute) == on) return;
    window->setAttribute(attribute, on);
    changed = true;
  };
  for (Qt::WidgetAttribute a : clear)
    if (std::find(set.begin(), set.end(), a) == set.end()) apply(a, false);
  for (Qt::WidgetAttribute a : set) apply(a, true);
  // Returns true only if at least one attribute actually changed.
  return changed;
}

}  // namespace rd
