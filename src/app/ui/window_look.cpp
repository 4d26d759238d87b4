// SPDX-License-Identifier: MIT
#include "app/ui/window_look.h"

#include <QFont>
#include <QWidget>

namespace rd::app {

// Sets the font on the window, so its children inherit it, then one style sheet in which the
// caller's rules come first and the shared rules follow them.
void apply_window_look(QWidget* window, const QString& extra_rules) {
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  // A pixel size, in the same unit as the 14px the style sheet gives the skinned fields.
  font.setPixelSize(13);
  window->setFont(font);
  // Only line edits whose skinField property is "true" take the skinned look. The checkbox images
  // come from the :/artwork resource.
  window->setStyleSheet(
      extra_rules +
      QStringLiteral("QLineEdit[skinField=\"true\"] { background: transparent; border: none; color: #2B2F36;"
                     "  border-bottom: 2px solid transparent;"
                     "  font-size: 14px; selection-background-color: #F2C9BF; selection-color: #2B2F36; }"
                     // The focused field is underlined, so the keyboard's place is always in sight.
                     "QLineEdit[skinField=\"true\"]:focus { border-bottom-color: #D2452F; }"
                     "QCheckBox { spacing: 0px; }"
                     "QCheckBox::indicator { width: 14px; height: 14px; }"
                     "QCheckBox::indicator:unchecked { image: url(:/artwork/checkbox_off.png); }"
                     "QCheckBox::indicator:checked { image: url(:/artwork/checkbox_on.png); }"
                     "QTabWidget::pane { border: none; background: transparent; }"));
}

}  // namespace rd::app
