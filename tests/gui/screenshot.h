// SPDX-License-Identifier: MIT
#pragma once
// Writes a picture of a window as BUILD/screenshots/NAME.png, so each state the
// tests reach can be looked at.
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#ifndef RD_SCREENSHOT_DIR
#define RD_SCREENSHOT_DIR "screenshots"
#endif

namespace rd::test {

inline bool save_screenshot(QWidget* window, const QString& name) {
  QDir().mkpath(QStringLiteral(RD_SCREENSHOT_DIR));
  // Layouts settle in posted events: the picture shows them as the screen would.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QPixmap picture = window->grab();
  return picture.save(QStringLiteral(RD_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"), "PNG");
}

}  // namespace rd::test
