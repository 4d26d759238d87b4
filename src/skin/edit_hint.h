// SPDX-License-Identifier: MIT
#pragma once
// Grey hint texts in empty edit boxes. The hint is only painted over the box: it is
// never the box's text, so text() stays empty while the hint shows.
//
// Boxes: QLineEdit (single line: the hint is vertically centred on one line) and
// QTextEdit / QPlainTextEdit (multi-line: word-wrapped from the top). Either way it
// follows the box's horizontal alignment (centred or right) and uses the box's font.
//
// The settings live in dynamic properties under fixed names:
//   on the root window  "Kavrel_Root_WindowProc"  true once the root is registered
//   on each edit box    "Kavrel_Edit_WindowProc"  QObject*, the paint hook of the box
//                       "Kavrel_Edit_WindowText"  QString, the hint
//                       "Kavrel_Edit_TextColor"   uint, Windows colour value 0x00BBGGRR
//                       "Kavrel_Edit_yesorno"     int, 1 while the hint is painted
// The hook is an event filter owned by the box: after the box has painted itself it
// paints the hint when the box is empty. Qt repaints a box itself on focus and text
// changes, so no notification has to travel through the root window; the root only
// carries its marker.
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace rd {

// Attaches (or renews) the hint of `edit_box`. False, with nothing changed, when the
// root or the box is missing or the box is not one of the edit boxes above. A second
// call for the same box replaces the hint and colour; the box is hooked once. An
// empty hint paints nothing.
bool set_edit_hint(QWidget* root_window, QWidget* edit_box, const QString& hint_text, quint32 color = 0x808080);

}  // namespace rd
