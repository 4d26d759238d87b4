// SPDX-License-Identifier: MIT
// The smallest Qt Widgets program with one window of the login window's size: the
// baseline the client's start-up is measured against. With RD_TEST_EXIT_WHEN_SHOWN=1
// it quits once the window has been painted, as the client does.
#include <QApplication>

#include "exit_when_painted.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ExitWhenPainted window;
  window.resize(300, 469);
  window.move(50, 50);
  window.show();
  return app.exec();
}
