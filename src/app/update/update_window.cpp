// SPDX-License-Identifier: MIT
#include "app/update/update_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <functional>
#include <thread>

#include "app/session/session.h"
#include "app/update/download_worker.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "app/update/update_trace.h"
#include "skin/screen_fit.h"
#include "skin/skin_window.h"

namespace rd::app {
namespace {

template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

}  // namespace

UpdateWindow::UpdateWindow(Session& session, QWidget* parent) : QWidget(parent, Qt::Window), session_(session) {
  skin::init_artwork();
  setObjectName(QStringLiteral("update_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("更新日志"));
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(12);
  setFont(font);
  // The whole window is disabled while the download runs; its texts stay legible.
  setStyleSheet(QStringLiteral("QLabel:disabled, QTextEdit:disabled { color: #000000; }"));
  setGeometry(50, 50, 380, kDecidingHeight);
  setFixedWidth(380);
  skin::keep_on_screen(this);

  log_ = place(new QTextEdit(this), "超级编辑框1", 11, 8, 350, 176);
  log_->setReadOnly(true);
  log_->setAcceptRichText(false);
  version_ = place(new QLabel(QStringLiteral("当前版本："), this), "标签1", 12, 192, 92, 24);
  later_ = place(new QPushButton(QStringLiteral("稍后更新"), this), "按钮2", 185, 192, 80, 24);
  now_ = place(new QPushButton(QStringLiteral("立即更新"), this), "按钮1", 282, 192, 80, 24);
  bar_ = place(new QProgressBar(this), "进度条1", -2, 224, 378, 20);
  bar_->setRange(0, 10000);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  percent_ = place(new QLabel(QStringLiteral("已完成：0%"), this), "标签_已完成百分比", 17, 245, 240, 16);
  size_ = place(new QLabel(QStringLiteral("0.00MB"), this), "标签_总大小", 171, 245, 60, 16);
  speed_ = place(new QLabel(QStringLiteral("0 KB/秒"), this), "标签_下载速度", 232, 247, 70, 13);

  // Creation: the deciding height hides the progress bar and the labels below it.
  // Qt's height is the client area's, which leaves them partly in view; hide them
  // outright until the download starts.
  setFixedHeight(kDecidingHeight);
  for (QWidget* w : std::initializer_list<QWidget*>{bar_, percent_, size_, speed_}) w->hide();
  version_->setText(version_->text() + QString::fromLatin1(kBuiltInVersion));
  const Text change_log = read_update_info(session_.update().update_info).change_log;
  log_->setPlainText(qstr(replace(change_log, "\r\n", "\n")));

  log_->setAccessibleName(QStringLiteral("更新内容"));
  version_->setAccessibleName(version_->text());
  bar_->setAccessibleName(QStringLiteral("下载进度"));
  percent_->setAccessibleName(QStringLiteral("已完成"));
  size_->setAccessibleName(QStringLiteral("总大小"));
  speed_->setAccessibleName(QStringLiteral("下载速度"));
  for (QPushButton* button : {later_, now_}) button->setAutoDefault(true);  // Enter presses the focused one

  // "稍后更新": the window goes and, being the program's only one, the program with it.
  connect(later_, &QPushButton::clicked, this, &QWidget::close);
  UpdateEnvironment& env = session_.update_environment();
  if (env.folder_writable && !env.folder_writable(env.directory())) {
    offer_for_package_manager();
  } else {
    connect(now_, &QPushButton::clicked, this, &UpdateWindow::start_update);
  }
  now_->setFocus(Qt::OtherFocusReason);
}

QString package_update_text(const Text& version, const Text& download_url) {
  QString text =
      QStringLiteral("本程序安装在不可写入的位置（如通过软件包安装），不能自行更新。请通过系统的软件包管理器更新到 ") +
      qstr(version) + QStringLiteral(" 版");
  if (download_url.empty()) return text + QStringLiteral("。");
  return text + QStringLiteral("，或从下载地址获取新版本：") + qstr(download_url);
}

void UpdateWindow::offer_for_package_manager() {
  // The executable cannot be replaced: the same window offers the new version with its
  // change log, says how to get it, and its button opens the download address.
  const UpdateInfo info = read_update_info(session_.update().update_info);
  const QString address = qstr(info.download_url);
  log_->setGeometry(11, 8, 350, 112);
  auto* notice =
      place(new QLabel(package_update_text(info.version, info.download_url), this), "标签_手动更新", 11, 124, 350, 64);
  notice->setWordWrap(true);
  notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setStyleSheet(QStringLiteral("color: #8A2C1F;"));
  notice->setAccessibleName(notice->text());
  notice->show();
  now_->setText(QStringLiteral("打开下载地址"));
  now_->setToolTip(address);
  now_->setEnabled(!address.isEmpty());
  connect(now_, &QPushButton::clicked, this, [address] { open_in_browser(address); });
  update_trace(QStringLiteral("offered for the package manager"));
}

void UpdateWindow::start_update() {
  if (!isEnabled()) return;
  setEnabled(false);
  setWindowTitle(QStringLiteral("发现新版本，正在自动更新……"));
  UpdateState& state = session_.update();
  state.download_url = read_update_info(state.update_info).download_url;
  setFixedHeight(kDownloadingHeight);
  skin::fit_on_screen(this);  // grown downwards: the new bottom stays in sight
  for (QWidget* w : std::initializer_list<QWidget*>{bar_, percent_, size_, speed_}) w->show();
  bar_->setStyleSheet(
      QStringLiteral("QProgressBar { border: 1px solid #A0A0A0; background: #E6E6E6; }"
                     "QProgressBar::chunk { background-color: rgb(0, 255, 0); }"));
  update_trace(QStringLiteral("downloading %1").arg(qstr(state.download_url)));
  emit download_started();
  if (auto& start = session_.update_environment().start_worker) {
    start(this);
  } else {
    // Kept so that a confirmed close can stop it; never joined.
    state.download_thread =
        std::thread(download_worker, std::ref(session_), QPointer<QWidget>(this), static_cast<DownloadView*>(this));
  }
}

void UpdateWindow::show_progress(const ProgressView& view) {
  speed_->setText(qstr(view.speed));
  if (view.bar) bar_->setValue(*view.bar);
  if (view.percent) percent_->setText(qstr(*view.percent));
  size_->setText(qstr(view.size));
  update_trace(QStringLiteral("progress bar=%1 percent=%2 size=%3 speed=%4")
                   .arg(bar_->value())
                   .arg(percent_->text(), size_->text(), speed_->text()));
}

void UpdateWindow::hide_speed_and_size() {
  speed_->hide();
  size_->hide();
}

void UpdateWindow::show_countdown(int seconds) {
  percent_->setText(QStringLiteral("更新完毕，等待%1秒自动运行新版本……").arg(seconds));
  update_trace(QStringLiteral("countdown %1").arg(percent_->text()));
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
  if (isEnabled()) {
    event->accept();
    return;
  }
  const BoxAnswer answer = message_box({QStringLiteral("退出后将无法更新完成，是否退出？"), QStringLiteral("询问"),
                                        BoxIcon::Question, BoxButtons::OkCancel});
  if (answer != BoxAnswer::Ok) {
    event->ignore();  // the download goes on
    return;
  }
  // Stop the worker before anything else, so it neither reports nor swaps.
  stop_download_worker(session_);
  update_trace(QStringLiteral("closed while downloading"));
  session_.update_environment().end_program();
  event->accept();
}

}  // namespace rd::app
