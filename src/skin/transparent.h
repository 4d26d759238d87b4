// SPDX-License-Identifier: MIT
#pragma once
// Transparent controls: a label, check box or radio button that paints only its text
// (and, for check and radio boxes, its own 13 x 13 mark) over the picture its parent
// shows beneath it.
//
// How the parts map onto Qt:
// - The control's settings live in dynamic properties under fixed names:
//     "LumisTranSparentType"        int, the kind code (kind_of below)
//     "LumisTranSparent_DrawFormat" uint, text format flags (1 centre, 2 right,
//                                   4 vcentre, 8 bottom, 16 word break, 32 single line)
//     "LumisTranSparent_TextColor"  uint, a Windows colour value 0x00BBGGRR
//     "LumisTranSparent_hFont"      QFont, the font made for the control (also set on it)
//     "LumisTranSparentProc"        QObject*, the paint hook installed on the control
//   The hook is an event filter owned by the control, so it goes away with the control.
// - Showing the parent's picture: the control is made non-opaque (no auto-filled,
//   styled or system background), and Qt composes the parent and any siblings beneath
//   it before the control paints, on screen and in grab() alike. The hook then draws
//   only the mark and the text over those pixels. Because the backing store already
//   holds that picture, no separate background copy is kept (so there is no cache
//   property to release when the control is destroyed; its font and hook go with it).
#include <QColor>
#include <QImage>
#include <QWidget>
#include <QtGlobal>

#include <initializer_list>

namespace rd {

// Kind codes decided from the widget class.
enum TransparentKind : int {
  kKindNone = 0,         // anything else: refused
  kKindText = 1,         // QLabel
  kKindPushButton = 3,   // QPushButton (checkable too), QToolButton, other buttons: refused
  kKindGroupBox = 4,     // QGroupBox: refused
  kKindCheckBox = 5,     // QCheckBox
  kKindRadioButton = 6,  // QRadioButton
};

int kind_of(const QWidget* control);

// Loads the mark image (72 x 198, 24-bit BMP carried in the program's resources) into
// process-wide state kept to the end of the process. True when it is ready; calling it
// again after success does nothing more.
bool init_transparency();

// The mark image as loaded (null before init_transparency succeeded).
const QImage& transparency_marks();

// Makes `control` paint transparently. h_align 0/1/2 = left/centre/right, v_align
// 0/1/2 = top/centre/bottom (other values count as left/top); text_color is a
// Windows colour value (0 = black); font_height 0 counts as 12 pixels. False, with
// nothing changed, for a null control and for kinds 0, 3 and 4. A second call only
// renews the settings and the font; the paint hook is installed once.
bool make_transparent(QWidget* control, int h_align = 0, int v_align = 0, bool word_wrap = false,
                      quint32 text_color = 0, int font_height = 12, bool bold = false, bool underline = false,
                      bool italic = false);

// The window style is the widget's Qt::WindowFlags: clears `clear`, adds `set`,
// writes the flags back when they differ and returns whether they did. A widget
// that was not explicitly hidden stays shown (Qt hides a widget whose flags change).
bool set_style_bits(QWidget* window, quint32 clear, quint32 set);

// The extended style is the widget's set of Qt::WidgetAttribute values: removes the
// attributes in `clear`, then adds those in `set`, and returns whether any changed.
bool set_ex_style_bits(QWidget* window, std::initializer_list<Qt::WidgetAttribute> clear,
                       std::initializer_list<Qt::WidgetAttribute> set);

// A Windows colour value (0x00BBGGRR) as a Qt colour.
QColor color_from_colorref(quint32 colorref);

}  // namespace rd
