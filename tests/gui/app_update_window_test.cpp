// SPDX-License-Identifier: MIT
// The update window's states and events, with the program's ends and the download
// worker replaced so that nothing ends the test process.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <vector>

#include "app/session/session.h"
#include "app/update/download_worker.h"
#include "update/download.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "app/update/update_window.h"
#include "screenshot.h"

namespace rd::app {
namespace {

// Each test gets a shown window for a session whose update info carries a download address. The
// program's ends only count, start_worker records the window instead of downloading, and every
// message box is recorded and answered with answer, so nothing ends the process or blocks.
class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.update().update_info =
        gbk("版本号：【2.4】\r\n更新内容：【修正了登录\r\n加快了改写】\r\n下载地址：【http://127.0.0.1:9/new】");
    // The download address is cleared so that a test can see the window fill it in from the update
    // info.
    session.update().download_url.clear();
    UpdateEnvironment& env = session.update_environment();
    env.end_program = [this] { ++ends; };
    env.terminate_self = [this] { ++ends; };
    env.start_worker = [this](UpdateWindow* w) { workers.push_back(w); };
    set_message_box_handler([this](const BoxRequest& r) {
      boxes.push_back(r);
      return answer;
    });
    window = new UpdateWindow(session);
    window->show();
    // Visibility and geometry checks need a window that is actually exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    // The handler and the environment are restored before the window goes. window is a QPointer,
    // so the delete does nothing when the window has already deleted itself, as after 稍后更新.
    set_message_box_handler({});
    session.reset_update_environment();
    delete window.data();
  }
  // Looks a child up by object name; the result is nullptr when no child of that type has the
  // name.
  template <class W>
  W* control(const char* name) {
    return window->findChild<W*>(QString::fromUtf8(name));
  }

  Session session;
  QPointer<UpdateWindow> window;
  std::vector<BoxRequest> boxes;
  std::vector<UpdateWindow*> workers;
  // Cancel by default, so a close during a download is refused unless a test sets Ok.
  BoxAnswer answer = BoxAnswer::Cancel;
  // Counts calls to either end hook, end_program or terminate_self.
  int ends = 0;
};

TEST_F(UpdateWindowTest, DecidingShowsTheChangeLogLinesAndTheVersion) {
  // The window opens at the deciding height with its fixed width of 380.
  EXPECT_EQ(window->height(), UpdateWindow::kDecidingHeight);
  EXPECT_EQ(window->width(), 380);
  EXPECT_EQ(control<QTextEdit>("超级编辑框1")->toPlainText(), QStringLiteral("修正了登录\n加快了改写"));
  EXPECT_EQ(control<QLabel>("标签1")->text(), QStringLiteral("当前版本：2.3"));
  // The progress bar and its labels are out of sight until the download starts.
  for (const char* name : {"进度条1", "标签_已完成百分比", "标签_总大小", "标签_下载速度"})
    EXPECT_FALSE(control<QWidget>(name)->isVisible()) << name;
  EXPECT_TRUE(window->isEnabled());
}

// Update Now disables the window, switches it to the downloading title and height, takes the
// address from the update info and hands the window to start_worker once.
TEST_F(UpdateWindowTest, UpdateNowDisablesGrowsAndStartsTheWorker) {
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  EXPECT_FALSE(window->isEnabled());
  EXPECT_TRUE(window->downloading());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("发现新版本，正在自动更新……"));
  EXPECT_EQ(window->height(), UpdateWindow::kDownloadingHeight);
  EXPECT_EQ(session.update().download_url, "http://127.0.0.1:9/new");
  EXPECT_EQ(workers, std::vector<UpdateWindow*>{window.data()});
  for (const char* name : {"进度条1", "标签_已完成百分比", "标签_总大小", "标签_下载速度"})
    EXPECT_TRUE(control<QWidget>(name)->isVisible()) << name;
  // Neither button takes a second click.
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  QTest::mouseClick(control<QPushButton>("按钮2"), Qt::LeftButton);
  EXPECT_EQ(workers.size(), 1u);
  EXPECT_FALSE(window.isNull());

  // The bar is drawn green.
  auto* bar = control<QProgressBar>("进度条1");
  // 5000 is half of the 0 to 10000 range, so a point at a quarter of the bar's width lies in the
  // filled, green part and a point at three quarters does not.
  bar->setValue(5000);
  const QImage picture = bar->grab().toImage();
  EXPECT_EQ(QColor(picture.pixel(bar->width() / 4, bar->height() / 2)), QColor(0, 255, 0));
  EXPECT_NE(QColor(picture.pixel(bar->width() * 3 / 4, bar->height() / 2)), QColor(0, 255, 0));
  test::save_screenshot(window, QStringLiteral("update_window_downloading"));
}

TEST_F(UpdateWindowTest, ProgressAndCountdownTexts) {
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  // show_progress takes the speed, the bar value, the percentage text and the total size; the bar
  // value and the percentage are optional.
  window->show_progress({gbk("12.5KB/秒"), 4000, gbk("已完成：40%"), "3MB"});
  EXPECT_EQ(control<QLabel>("标签_下载速度")->text(), QStringLiteral("12.5KB/秒"));
  EXPECT_EQ(control<QProgressBar>("进度条1")->value(), 4000);
  EXPECT_EQ(control<QLabel>("标签_已完成百分比")->text(), QStringLiteral("已完成：40%"));
  EXPECT_EQ(control<QLabel>("标签_总大小")->text(), QStringLiteral("3MB"));
  // Without a total size the bar and the percentage stay as they were.
  window->show_progress({gbk("1KB/秒"), std::nullopt, std::nullopt, "0MB"});
  EXPECT_EQ(control<QProgressBar>("进度条1")->value(), 4000);
  EXPECT_EQ(control<QLabel>("标签_已完成百分比")->text(), QStringLiteral("已完成：40%"));
  EXPECT_EQ(control<QLabel>("标签_总大小")->text(), QStringLiteral("0MB"));

  // After the download the speed and size labels are hidden, and the percentage label is reused
  // for the countdown, here with 3 seconds.
  window->hide_speed_and_size();
  window->show_countdown(3);
  EXPECT_FALSE(control<QLabel>("标签_下载速度")->isVisible());
  EXPECT_FALSE(control<QLabel>("标签_总大小")->isVisible());
  EXPECT_EQ(control<QLabel>("标签_已完成百分比")->text(), QStringLiteral("更新完毕，等待3秒自动运行新版本……"));
  test::save_screenshot(window, QStringLiteral("update_window_countdown"));
}

TEST_F(UpdateWindowTest, LaterClosesTheWindowWithoutAQuestion) {
  QTest::mouseClick(control<QPushButton>("按钮2"), Qt::LeftButton);
  // Clicking 稍后更新 deletes the window through deleteLater. qWait(0) and the posted DeferredDelete
  // let that deletion happen before the QPointer is checked.
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ends, 0);  // the last window going ends the program through the event loop
  EXPECT_TRUE(workers.empty());
}

TEST_F(UpdateWindowTest, ClosingWhileDownloadingAsksAndCancelGoesOn) {
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  // With Cancel the close is refused: the window stays visible, no end hook runs and the download
  // control is not stopped.
  answer = BoxAnswer::Cancel;
  window->close();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("退出后将无法更新完成，是否退出？"));
  EXPECT_EQ(boxes[0].caption, QStringLiteral("询问"));
  EXPECT_EQ(boxes[0].icon, BoxIcon::Question);
  EXPECT_EQ(boxes[0].buttons, BoxButtons::OkCancel);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(download_control().stopped());
}

TEST_F(UpdateWindowTest, ClosingWhileDownloadingWithOkStopsTheWorkerAndEnds) {
  QTest::mouseClick(control<QPushButton>("按钮1"), Qt::LeftButton);
  // With Ok the download control is stopped, the session's stop flag is set and one end hook runs.
  answer = BoxAnswer::Ok;
  window->close();
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(download_control().stopped());
  EXPECT_TRUE(session.update().stop_download);
  EXPECT_EQ(ends, 1);
}

// Installed from a package the executable's folder cannot be written (the test runs
// as root, for whom every folder is writable, so the answer is the environment's).
TEST_F(UpdateWindowTest, AFolderThatCannotBeWrittenOffersThePackageManagerAndTheAddressInstead) {
  // Both the folder and the writability check are replaced, so the window's choice depends only on
  // these stubs; asked shows the window asked exactly once, about /usr/bin.
  std::vector<std::string> asked;
  UpdateEnvironment& env = session.update_environment();
  env.directory = [] { return std::string("/usr/bin"); };
  env.folder_writable = [&asked](const std::string& folder) {
    asked.push_back(folder);
    return false;
  };
  std::vector<QUrl> opened;
  set_browser_handler([&](const QUrl& url) { opened.push_back(url); });
  // A QPointer, because clicking 稍后更新 later deletes this window.
  QPointer<UpdateWindow> packaged = new UpdateWindow(session);
  packaged->show();
  EXPECT_EQ(asked, std::vector<std::string>{"/usr/bin"});
  auto* note = packaged->findChild<QLabel*>(QStringLiteral("标签_手动更新"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(
      note->text(),
      QStringLiteral("本程序安装在不可写入的位置（如通过软件包安装），不能自行更新。请通过系统的软件包管理器更新到 "
                     "2.4 版，或从下载地址获取新版本：http://127.0.0.1:9/new"));
  // The change log is still there, above the note.
  auto* log = packaged->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  EXPECT_EQ(log->toPlainText(), QStringLiteral("修正了登录\n加快了改写"));
  // The change log ends above the note, and the note ends above the buttons.
  EXPECT_LE(log->geometry().bottom(), note->geometry().top());
  EXPECT_EQ(packaged->height(), UpdateWindow::kDecidingHeight);
  auto* now = packaged->findChild<QPushButton*>(QStringLiteral("按钮1"));
  EXPECT_EQ(now->text(), QStringLiteral("打开下载地址"));
  EXPECT_LE(note->geometry().bottom(), now->geometry().top());
  test::save_screenshot(packaged, QStringLiteral("update_window_packaged"));

  // The button opens the address; nothing is downloaded, the window stays as it is.
  QTest::mouseClick(now, Qt::LeftButton);
  // In this mode the button passes the address to the browser handler. No worker starts, the
  // window stays enabled and download_url stays empty.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/new"))});
  EXPECT_TRUE(workers.empty());
  EXPECT_TRUE(packaged->isEnabled());
  EXPECT_TRUE(session.update().download_url.empty());
  // "稍后更新" closes it, as ever.
  QTest::mouseClick(packaged->findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
  // The posted deletion is delivered so that the QPointer is null when it is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(packaged.isNull());
  EXPECT_TRUE(boxes.empty());
  set_browser_handler({});

  // Without a download address the note says only the package manager; the button
  // has nothing to open.
  session.update().update_info = gbk("版本号：【2.5】\r\n更新内容：【x】");
  UpdateWindow bare(session);
  EXPECT_EQ(
      bare.findChild<QLabel*>(QStringLiteral("标签_手动更新"))->text(),
      QStringLiteral(
          "本程序安装在不可写入的位置（如通过软件包安装），不能自行更新。请通过系统的软件包管理器更新到 2.5 版。"));
  EXPECT_FALSE(bare.findChild<QPushButton*>(QStringLiteral("按钮1"))->isEnabled());

  // A writable folder keeps the download.
  env.folder_writable = [](const std::string&) { return true; };
  UpdateWindow writable(session);
  EXPECT_EQ(writable.findChild<QLabel*>(QStringLiteral("标签_手动更新")), nullptr);
  EXPECT_EQ(writable.findChild<QPushButton*>(QStringLiteral("按钮1"))->text(), QStringLiteral("立即更新"));
}

}  // namespace
}  // namespace rd::app
