#pragma once
// The update window: the change log of the published version, "update now" and
// "update later", and the download's progress (the download itself is wired by the
// update logic).
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace rd::app {

class UpdateWindow : public QWidget {
  Q_OBJECT
 public:
  // Builds the window and runs its creation steps: height 251, the built-in version
  // after "当前版本：", the change log of UpdateState.update_info.
  explicit UpdateWindow(QWidget* parent = nullptr);

  static constexpr int kDecidingHeight = 251;
  static constexpr int kDownloadingHeight = 294;
};

// The built-in version the update check compares with.
inline constexpr char kBuiltInVersion[] = "2.3";

}  // namespace rd::app
