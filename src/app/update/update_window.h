// SPDX-License-Identifier: MIT
#pragma once
// The update window: the change log of the published version, "update now" and
// "update later", and the download's progress.
#include <QWidget>

#include "app/update/download_worker.h"
#include "update/download_progress.h"
#include "update/update_info.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace rd::app {

class Session;

// What the update window says instead of downloading when the executable's folder
// cannot be written: update through the package manager to `version`, or get it
// from `download_url`.
QString package_update_text(const Text& version, const Text& download_url);

class UpdateWindow : public QWidget, public DownloadView {
  Q_OBJECT
 public:
  // Builds the window and runs its creation steps: height 251, the built-in version
  // after "当前版本：", the change log of UpdateState.update_info. When the executable's
  // folder cannot be written (UpdateEnvironment::folder_writable), 按钮1 becomes
  // "打开下载地址" and a note says to update through the package manager. `session`
  // outlives the window.
  explicit UpdateWindow(Session& session, QWidget* parent = nullptr);

  static constexpr int kDecidingHeight = 251;
  static constexpr int kDownloadingHeight = 294;

  // "立即更新": disables the window, changes its title, takes the download address,
  // grows the window, colours the bar green and starts the download worker.
  void start_update();
  // True once the download runs (the window is disabled).
  bool downloading() const { return !isEnabled(); }

  // Called on the GUI thread for the worker.
  void show_progress(const ProgressView& view) override;
  void hide_speed_and_size() override;
  void show_countdown(int seconds) override;

 signals:
  // start_update has begun the download (the worker starts right after).
  void download_started();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void offer_for_package_manager();

 private:
  Session& session_;
  QTextEdit* log_ = nullptr;      // 超级编辑框1
  QLabel* version_ = nullptr;     // 标签1
  QPushButton* later_ = nullptr;  // 按钮2
  QPushButton* now_ = nullptr;    // 按钮1
  QProgressBar* bar_ = nullptr;   // 进度条1
  QLabel* percent_ = nullptr;     // 标签_已完成百分比
  QLabel* size_ = nullptr;        // 标签_总大小
  QLabel* speed_ = nullptr;       // 标签_下载速度
};

}  // namespace rd::app
