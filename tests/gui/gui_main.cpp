// SPDX-License-Identifier: MIT
// Shared main of the GUI tests: one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/shell/translations.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // As the program does at start-up: Qt's standard texts in Chinese.
  rd::app::install_qt_chinese_translation();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
