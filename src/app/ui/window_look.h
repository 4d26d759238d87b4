// SPDX-License-Identifier: MIT
#pragma once
#include <QString>

class QWidget;

namespace rd::app {

// The look shared by the skinned windows: font and control styles, with the
// window's own `extra_rules`. Apply it once the window's controls are all made, and
// set no style sheet on the window or its controls after it: a style sheet set
// later, or a control added to the tab control afterwards, leaves the controls in
// the default font (their Chinese texts then drawn in a fallback font's forms).
void apply_window_look(QWidget* window, const QString& extra_rules = {});

}  // namespace rd::app
