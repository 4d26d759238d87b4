#pragma once
// The main work window: account and level, the rewriting and title controls, the
// login watch, the daily check-in and the banner.
#include <QLabel>
#include <QTimer>

#include "skin/picture_button.h"
#include "skin/skin_window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QTreeWidget;

namespace rd::app {

class WorkspacePanel;

class MainWindow : public skin::SkinWindow {
  Q_OBJECT
 public:
  // Builds the window and runs its creation sequence (level, expiry, transparent
  // radio buttons); the login watch starts counting from here.
  explicit MainWindow(QWidget* parent = nullptr);

  // 透明标签_用户名: the account, written by the login.
  void set_account(const QString& account);

  // Files, result tools, compare view, runs in pieces, history and drafts.
  WorkspacePanel* workspace() const { return workspace_; }

  void login_watch();
  void check_in();
  void change_banner_colour();
  void open_site();

  // Period of the login watch: 60000 ms unless set_watch_period_ms gave another (the
  // test build of the program shortens it; 0 or less restores it).
  static int watch_period_ms();
  static void set_watch_period_ms(int ms);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void run_creation_sequence();

  QTimer* watch_timer_ = nullptr;   // 时钟1
  QTimer* banner_timer_ = nullptr;  // 时钟2
  QLabel* banner_ = nullptr;        // 透明标签2
  QLabel* level_ = nullptr;         // 透明标签_用户组
  QLabel* account_ = nullptr;       // 透明标签_用户名
  QLabel* expiry_ = nullptr;        // 透明标签_到期时间
  WorkspacePanel* workspace_ = nullptr;
};

}  // namespace rd::app
