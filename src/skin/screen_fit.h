// SPDX-License-Identifier: MIT
#pragma once
// Keeping top-level windows inside the screen they open on, whatever its size and
// scale factor: a window opens at its own place and size where that fits, and is
// moved (and, if it can be resized, made smaller) where it does not.
#include <QRect>
#include <QSize>

class QWidget;

namespace rd::skin {

// The frame rectangle a window takes inside `available`: `wanted` itself when it
// fits; otherwise the same size cut to `available` (never below `minimum`) and moved
// in no further than needed. A frame that still cannot fit keeps its top-left corner
// in sight, where the title bar and the first controls are.
QRect fit_frame(const QRect& wanted, const QSize& minimum, const QRect& available);

// Fits the top-level `window` into the available geometry of its screen, now.
// A fixed-size window only moves; a resizable one shrinks no further than its
// minimum size.
void fit_on_screen(QWidget* window);

// Fits `window` each time it is shown: as it shows, and once more after the code
// that showed it has run (which may place it, say centred over another window).
// Moves the user makes later are left alone.
void keep_on_screen(QWidget* window);

}  // namespace rd::skin
