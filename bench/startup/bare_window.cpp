// The smallest Qt Widgets program with one window of the login window's size: the
// baseline the client's start-up is measured against. With RD_TEST_EXIT_WHEN_SHOWN=1
// it quits once the window has been painted, as the client does.
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

class Window : public QWidget {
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

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.resize(300, 469);
  window.move(50, 50);
  window.show();
  return app.exec();
}
