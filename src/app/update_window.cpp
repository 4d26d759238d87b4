/*
 * Lays out the update window at fixed positions as children of the window: a read-only change log,
 * the built-in version, two buttons, and a progress bar with three labels. It starts at the
 * deciding height, and the change log is read from update_state().update_info during construction.
 */
#include "app/update_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "app/app_state.h"
#include "app/qt_text.h"
#include "skin/skin_window.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

// Names and positions a new child widget in one call and returns it typed, so the caller can go on
// configuring it.
template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

}  // namespace

// Qt::Window keeps it a top-level window even when a parent is given.
UpdateWindow::UpdateWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  skin::init_artwork();
  setObjectName(QStringLiteral("update_window"));
  setWindowTitle(QStringLiteral("更新日志"));
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(12);
  setFont(font);
  setGeometry(50, 50, 380, kDecidingHeight);
  setFixedWidth(380);

  auto* log = place(new QTextEdit(this), "超级编辑框1", 11, 8, 350, 176);
  log->setReadOnly(true);
  log->setAcceptRichText(false);
  auto* version = place(new QLabel(QStringLiteral("当前版本："), this), "标签1", 12, 192, 92, 24);
  place(new QPushButton(QStringLiteral("稍后更新"), this), "按钮2", 185, 192, 80, 24);
  place(new QPushButton(QStringLiteral("立即更新"), this), "按钮1", 282, 192, 80, 24);
  auto* progress = place(new QProgressBar(this), "进度条1", -2, 224, 378, 20);
  // The range 0 to 10000 gives the bar steps of 0.01% of its length.
  progress->setRange(0, 10000);
  progress->setValue(0);
  progress->setTextVisible(false);
  place(new QLabel(QStringLiteral("已完成：0%"), this), "标签_已完成百分比", 17, 245, 240, 16);
  place(new QLabel(QStringLiteral("0.00MB"), this), "标签_总大小", 171, 245, 60, 16);
  place(new QLabel(QStringLiteral("0 KB/秒"), this), "标签_下载速度", 232, 247, 70, 13);

  // Creation: the deciding height hides the progress bar and the labels below it.
  setFixedHeight(kDecidingHeight);
  version->setText(version->text() + QString::fromLatin1(kBuiltInVersion));
  // Empty when the text lacks either marker; the markers are converted with gbk because the text
  // is searched byte for byte.
  const Text change_log = text_between(update_state().update_info, gbk("更新内容：【"), gbk("】"));
  // Turns CRLF line ends into single newlines before display.
  log->setPlainText(qstr(replace(change_log, "\r\n", "\n")));
}

}  // namespace rd::app
