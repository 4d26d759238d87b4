// SPDX-License-Identifier: MIT
// The start-up peers' window: with RD_TEST_EXIT_WHEN_SHOWN=1 it quits the program once
// it has been painted, as the client's test build does.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

class ExitWhenPainted : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!painted_ && qEnvironmentVariable("RD_TEST_EXIT_WHEN_SHOWN") == QLatin1String("1")) {
      painted_ = true;
      QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
    }
  }

 private:
  bool painted_ = false;
};
