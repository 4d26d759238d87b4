// SPDX-License-Identifier: MIT
#pragma once
// The main work window: account and level, the rewriting and title controls, the
// login watch, the daily check-in, the banner, log-out and quit.
//
// The window is laid out: the top bar, the rewriting panel on the left and the titles
// panel on the right, a footer. It opens at 999 x 760 where the screen has room,
// smaller where it has not, and can be resized and maximised; the two text boxes
// take the height and width there is. Narrower than the two columns need, it puts
// the titles panel under the rewriting panel; the panels lie in a scroll area, so
// on a small screen the window still fits and every control can be scrolled to.
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QTimer>

#include "skin/picture_box.h"
#include "skin/picture_button.h"
#include "skin/skin_window.h"

class QGridLayout;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QScreen;
class QScrollArea;

namespace rd::app {

class RewritingPanel;
class TitlesPanel;
class Session;
class WorkspacePanel;

class MainWindow : public skin::SkinWindow {
  Q_OBJECT
 public:
  // Builds the window and runs its creation sequence (level, expiry, transparent
  // radio buttons); the login watch starts counting from here. `session` (the
  // account logged in) outlives the window.
  explicit MainWindow(Session& session, QWidget* parent = nullptr);

  // The size the window opens at where the screen has room for it.
  static constexpr int kWidth = 999;
  static constexpr int kHeight = 760;

  // The window's title in the taskbar.
  static QString title();

  // 透明标签_用户名: the account, written by the login.
  void set_account(const QString& account);
  QString account() const;

  // Places the window on the screen's available area at kWidth x kHeight, at 50,50
  // when it fits there; else moved in, and made smaller (never below its minimum
  // size) as far as the area needs. fit_on_screen takes the available area of
  // `screen` (the primary screen when null).
  void fit_on_screen(QScreen* screen);
  void fit_to(const QRect& available);

  // 超级编辑框1, 按钮1, 超级编辑框3 and their counts and status.
  RewritingPanel* rewriting() const { return rewriting_; }
  // The keywords, the kind, 按钮_生成标题 and 超级列表框1.
  TitlesPanel* titles() const { return titles_; }
  // Files, result tools, compare view, runs in pieces, history and drafts.
  WorkspacePanel* workspace() const { return workspace_; }
  Session& session() const { return session_; }
  // Whether the titles panel lies under the rewriting panel (the window is narrower
  // than the two columns need).
  bool in_one_column() const { return one_column_; }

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
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  void build_keyboard();
  void run_creation_sequence();
  void fit_background();
  // Puts the panels in one column or in two, as the window's width allows.
  void arrange(bool one_column);
  void arrange_for_size();

  QTimer* watch_timer_ = nullptr;   // 时钟1
  QTimer* banner_timer_ = nullptr;  // 时钟2
  skin::PictureBox* background_ = nullptr;
  QPixmap background_picture_;                      // drawn for kWidth x kHeight
  QLabel* banner_ = nullptr;                        // 透明标签2
  QLabel* level_ = nullptr;                         // 透明标签_用户组
  QLabel* account_ = nullptr;                       // 透明标签_用户名
  QLabel* expiry_ = nullptr;                        // 透明标签_到期时间
  skin::PictureButton* check_in_button_ = nullptr;  // 图形按钮1
  QPushButton* logout_ = nullptr;                   // 按钮_退出登录
  RewritingPanel* rewriting_ = nullptr;
  TitlesPanel* titles_ = nullptr;
  WorkspacePanel* workspace_ = nullptr;
  Session& session_;
  QScrollArea* work_area_ = nullptr;  // holds the panels and their footers
  QLayout* work_frame_ = nullptr;     // the area's margins in the window
  QGridLayout* body_ = nullptr;
  QHBoxLayout* left_footer_ = nullptr;
  QHBoxLayout* right_footer_ = nullptr;
  bool one_column_ = false;
  // The window's size that holds the two columns without scrolling, measured while
  // they are shown.
  QSize two_columns_;
};

}  // namespace rd::app
