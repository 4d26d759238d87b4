// SPDX-License-Identifier: MIT
#pragma once
// The main work window: account and level, the rewriting and title controls, the
// login watch, the daily check-in, the banner, log-out and quit.
//
// Layout for controls added later: the window is 999 x 760 and may lose up to 160
// pixels of height on a small screen (fit_to). The rows y 560..720 are the elastic
// band: a control spanning the band (top above 560, bottom at 720 or below) gives up
// the lost height, one below the band moves up by it; so place new controls either
// wholly above 560 or as boxes reaching down through the band.
#include <QHash>
#include <array>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QTimer>

#include "skin/picture_box.h"
#include "skin/picture_button.h"
#include "skin/skin_window.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class QScreen;
class QTextEdit;
class QTreeWidget;

namespace rd::app {

class Session;
class WorkspacePanel;

class MainWindow : public skin::SkinWindow {
  Q_OBJECT
 public:
  // Builds the window and runs its creation sequence (level, expiry, transparent
  // radio buttons); the login watch starts counting from here. `session` (the
  // account logged in) outlives the window.
  explicit MainWindow(Session& session, QWidget* parent = nullptr);

  static constexpr int kWidth = 999;
  static constexpr int kHeight = 760;
  static constexpr int kMinHeight = 600;
  static constexpr int kElasticTop = 560;
  static constexpr int kElasticBottom = 720;

  // The window's title in the taskbar.
  static QString title();

  // 透明标签_用户名: the account, written by the login.
  void set_account(const QString& account);
  QString account() const;

  // Places the window whole on the screen's available area: at 50,50 when it fits
  // there, else as near to it as the area allows, and up to kHeight - kMinHeight
  // pixels lower (the elastic band gives them up) when the area is lower than the
  // window. fit_on_screen takes the available area of `screen` (the primary screen
  // when null).
  void fit_on_screen(QScreen* screen);
  void fit_to(const QRect& available);

  // Files, result tools, compare view, runs in pieces, history and drafts.
  WorkspacePanel* workspace() const { return workspace_; }
  Session& session() const { return session_; }

  void login_watch();
  void check_in();
  void change_banner_colour();
  void open_site();
  // 按钮_退出登录: asks the window flow for a log-out (logout_requested).
  void request_logout();
  // 图形按钮3 and Ctrl+Q: the program ends (UpdateEnvironment::end_program).
  void request_quit();

  // Period of the login watch: 60000 ms unless set_watch_period_ms gave another (the
  // test build of the program shortens it; 0 or less restores it).
  static int watch_period_ms();
  static void set_watch_period_ms(int ms);

  // Stops the login watch and the banner: the window's session is over (log-out).
  void stop_timers();

 signals:
  // The user asked to log out (按钮_退出登录); the window flow answers it.
  void logout_requested();
  // Emitted by log_out before anything of the session is cleared: what the window
  // holds can still be read (and kept) here.
  void logging_out();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void build_count_rows();
  void build_keyboard();
  void run_creation_sequence();
  void shrink_by(int pixels);

  QTimer* watch_timer_ = nullptr;   // 时钟1
  QTimer* banner_timer_ = nullptr;  // 时钟2
  skin::PictureBox* background_ = nullptr;
  QPixmap background_picture_;
  QLabel* banner_ = nullptr;                        // 透明标签2
  QLabel* level_ = nullptr;                         // 透明标签_用户组
  QLabel* account_ = nullptr;                       // 透明标签_用户名
  QLabel* expiry_ = nullptr;                        // 透明标签_到期时间
  skin::PictureButton* check_in_button_ = nullptr;  // 图形按钮1
  QTextEdit* input_ = nullptr;                      // 超级编辑框1
  QPushButton* start_ = nullptr;                    // 按钮1
  QTextEdit* output_ = nullptr;                     // 超级编辑框3
  std::array<QLineEdit*, 6> keywords_{};            // 编辑框_关键词1 .. 6
  QRadioButton* kind_many_ = nullptr;               // 单选框1
  QRadioButton* kind_few_ = nullptr;                // 单选框2
  QPushButton* generate_ = nullptr;                 // 按钮_生成标题
  QTreeWidget* titles_ = nullptr;                   // 超级列表框1
  QPushButton* logout_ = nullptr;                   // 按钮_退出登录
  QHash<QWidget*, QRect> built_geometry_;           // each control's place at the full height
  WorkspacePanel* workspace_ = nullptr;
  Session& session_;
};

}  // namespace rd::app
