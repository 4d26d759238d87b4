// SPDX-License-Identifier: MIT
// Message boxes from any thread, the blocking-request helper, the ways the program
// ends, and the update window's layout.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/session/shutdown.h"
#include "app/shell/site_root_check.h"
#include "app/update/update_window.h"
#include "app_test_support.h"
#include "platform/process.h"
#include "screenshot.h"

namespace rd::app {
namespace {

// A site root that is not https is refused with one clear warning naming it; an
// https one passes without a word.
TEST(SiteRootCheck, OnlyAnHttpsSiteRootIsAccepted) {
  // Each case pairs a root with the result site_root_accepted must give; the second case shows
  // that upper-case HTTPS and a trailing slash still pass, while a plain http root, a root with no
  // scheme and an empty value are all refused.
  struct Case {
    const char* root;
    bool accepted;
  };
  for (const Case& c : {Case{"https://127.0.0.1:8443", true}, Case{"HTTPS://127.0.0.1:8443/", true},
                        Case{"http://127.0.0.1:8443", false}, Case{"127.0.0.1:8443", false}, Case{"", false}}) {
    // The check reads the root from this variable, so setting it before each case is enough; the
    // variable is unset after the loop so that later tests do not inherit the last case's empty
    // root.
    qputenv("REWRITE_DESK_SITE_ROOT", c.root);
    // A new recorder for each case means boxes holds only this case's warning, and its destructor
    // removes the handlers at the end of each iteration.
    test::UiRecorder ui;
    EXPECT_EQ(site_root_accepted(), c.accepted) << c.root;
    if (c.accepted) {
      EXPECT_TRUE(ui.boxes.empty()) << c.root;
      continue;
    }
    ASSERT_EQ(ui.boxes.size(), 1u) << c.root;
    EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::Warning);
    EXPECT_TRUE(ui.boxes[0].request.text.contains(QStringLiteral("https"))) << c.root;
    // *c.root is false only for the empty root, which has no name to look for, so that case checks
    // only the https hint and the exact message.
    if (*c.root) {
      EXPECT_TRUE(ui.boxes[0].request.text.contains(QString::fromLatin1(c.root))) << c.root;
    }
    // The shown text must equal insecure_site_root_message for the same root, so the warning's
    // wording comes from that one function.
    EXPECT_EQ(ui.boxes[0].request.text, insecure_site_root_message(QString::fromLatin1(c.root)));
  }
  qunsetenv("REWRITE_DESK_SITE_ROOT");
}

// The one-argument form fills in the default caption, the Information icon and a single Ok button;
// passing a caption changes only the caption.
TEST(MessageBoxes, InformationBoxesCarryTheDefaultCaptionAndIcon) {
  test::UiRecorder ui;
  info_box(QStringLiteral("你好"));
  info_box(QStringLiteral("x"), QStringLiteral("标题"));
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].request.caption, QStringLiteral("信息："));
  EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::Information);
  EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::Ok);
  EXPECT_EQ(ui.boxes[1].request.caption, QStringLiteral("标题"));
}

TEST(MessageBoxes, LongTextsAreCutInOnePlaceWithoutSplittingACharacter) {
  test::UiRecorder ui;
  struct Case {
    QString text;
    QString shown;
  };
  // A text of exactly kBoxTextLimit UTF-16 units is shown unchanged; with one more unit the box
  // shows the first kBoxTextLimit units followed by the ellipsis U+2026.
  const QString limit_long = QString(kBoxTextLimit, QLatin1Char('x'));
  const QString emoji = QStringLiteral("😀");
  // In the emoji case the emoji's two UTF-16 units sit at positions kBoxTextLimit - 1 and
  // kBoxTextLimit, so cutting at kBoxTextLimit would keep only its first half; the cut moves back
  // one unit instead. The result is kBoxTextLimit - 1 x's and the ellipsis, with the emoji and the
  // z both dropped. The 4 << 20 case (4194304 characters) shows that a very long text is cut the
  // same way.
  const Case cases[] = {
      {QStringLiteral("短消息"), QStringLiteral("短消息")},
      {limit_long, limit_long},  // exactly the limit: as it is
      {limit_long + QLatin1Char('y'), limit_long + QChar(0x2026)},
      {QString(4 << 20, QChar(0x5B57)), QString(kBoxTextLimit, QChar(0x5B57)) + QChar(0x2026)},  // a 4 M "msg"
      // The cut would fall between the two halves of an emoji: the emoji goes whole.
      {QString(kBoxTextLimit - 1, QLatin1Char('x')) + emoji + QLatin1Char('z'),
       QString(kBoxTextLimit - 1, QLatin1Char('x')) + QChar(0x2026)},
  };
  for (const Case& c : cases) {
    // Each case expects exactly two boxes, one from this thread and one from the worker, so the
    // previous case's boxes are removed first.
    ui.boxes.clear();
    // From the GUI thread and from a worker alike.
    info_box(c.text);
    // The worker's message_box waits until the GUI thread has handled its request, so this thread
    // must process events until the worker sets finished; otherwise join would wait for good. The
    // deadline only stops the loop from spinning forever.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      message_box({c.text, QString(), BoxIcon::None, BoxButtons::Ok});
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
    worker.join();
    ASSERT_EQ(ui.boxes.size(), 2u);
    // The box from the GUI thread and the box from the worker must carry the same cut text; the
    // input length in the message tells the cases apart.
    for (const auto& box : ui.boxes) EXPECT_EQ(box.request.text, c.shown) << c.text.size();
  }
}

TEST(MessageBoxes, AWorkersBoxIsShownByTheGuiThreadAndTheWorkerWaitsForTheAnswer) {
  test::UiRecorder ui;
  ui.answer = BoxAnswer::No;
  std::atomic<bool> finished{false};
  // The answer starts as Ok while the recorder is set to answer No, so a No can only have come
  // back from the handler.
  BoxAnswer answer = BoxAnswer::Ok;
  std::thread worker([&] {
    answer = message_box({QStringLiteral("继续？"), QString(), BoxIcon::None, BoxButtons::YesNo});
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!finished && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  worker.join();
  ASSERT_EQ(ui.boxes.size(), 1u);
  // The request came from the worker, yet the handler ran on the GUI thread: message_box passes
  // the request over and hands the answer back.
  EXPECT_TRUE(ui.boxes[0].on_gui_thread);
  EXPECT_EQ(answer, BoxAnswer::No);
}

TEST(MessageBoxes, RealBoxesAreTaskModal) {
  // Close the real box as soon as it is up and look at its modality.
  Qt::WindowModality modality = Qt::NonModal;
  QString caption;
  // A zero-delay timer fires only when an event loop runs. Here that is the box's own modal loop
  // inside info_box, so the box is already visible. Accepting it lets info_box return.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        modality = box->windowModality();
        caption = box->windowTitle();
        box->accept();
      }
    }
  });
  info_box(QStringLiteral("模态"));
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(caption, QStringLiteral("信息："));
}

// Shows a real box through message_box (no handler) and reads, as soon as it is up,
// its parent, its geometry and how much room its caption has.
struct ShownBox {
  QWidget* parent = nullptr;
  QRect frame;
  int width = 0;
};
// A single modal message box is expected; any other active modal widget leaves shown with a null
// parent and a zero width, and the caller's checks fail.
ShownBox show_real_box(const BoxRequest& request) {
  ShownBox shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown = {box->parentWidget(), box->frameGeometry(), box->width()};
    box->accept();
  });
  // An empty handler makes message_box show a real QMessageBox rather than pass the request to a
  // recorder.
  set_message_box_handler({});
  message_box(request);
  return shown;
}

TEST(MessageBoxes, ABoxOpensCentredOverTheWindowThatCausedItWithItsWholeCaption) {
  QWidget near_window, far_window;
  // (Within the 800 x 600 screen of the test platform, which boxes never leave.)
  near_window.setGeometry(40, 60, 420, 300);
  // The two windows do not overlap, so each centre clearly names its window: near_window's frame
  // centre is near (250, 210) and far_window's near (590, 420).
  far_window.setGeometry(440, 320, 300, 200);
  for (QWidget* w : {&near_window, &far_window}) w->show();
  struct Case {
    const char* name;
    // With nullptr the box takes the active window, which each iteration sets to far_window.
    QWidget* owner;  // named in the request; nullptr: the active window
    QWidget* expected;
    QString caption;
  } cases[] = {
      {"named window", &near_window, &near_window, QStringLiteral("信息：")},
      {"active window", nullptr, &far_window, QStringLiteral("询问")},
      {"long caption", &near_window, &near_window, QStringLiteral("一个相当长的标题，窗口要为它留出地方")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (Closing a box gives its window the focus back.)
    far_window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&far_window));
    const ShownBox shown =
        show_real_box({QStringLiteral("好"), c.caption, BoxIcon::Information, BoxButtons::Ok, c.owner});
    EXPECT_EQ(shown.parent, c.expected);
    // The box's frame centre may lie at most 4 pixels (x plus y) from its owner's frame centre.
    const QPoint offset = shown.frame.center() - c.expected->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4)
        << offset.x() << "," << offset.y() << " frame " << shown.frame.x() << "," << shown.frame.y() << " "
        << shown.frame.width() << "x" << shown.frame.height();
    // A short text makes a narrow box; the caption still has the room it needs.
    EXPECT_GE(shown.width, QFontMetrics(QApplication::font()).horizontalAdvance(c.caption) + kTitleBarRoomPx);
  }
}

// Boxes raised by a worker inside a BoxOwnerScope belong to the scope's window. After the scope
// they belong to the active window, and once no window is shown they have no owner.
TEST(MessageBoxes, AWorkersBoxBelongsToTheWorkersWindowAndWithoutWindowsToNone) {
  test::UiRecorder ui;
  QWidget worker_window, active_window;
  worker_window.show();
  active_window.show();
  active_window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&active_window));
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    {
      // The scope is closed by the inner brace, so only the first box falls inside it.
      const BoxOwnerScope owner{QPointer<QWidget>(&worker_window)};
      info_box(QStringLiteral("来自后台"));
    }
    info_box(QStringLiteral("范围之外"));  // back to the active window
    finished = true;
  });
  // qWaitFor processes events while it waits, which lets the GUI thread handle the worker's two
  // boxes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 10000));
  worker.join();
  info_box(QStringLiteral("前台"));
  worker_window.hide();
  active_window.hide();
  // Both windows are hidden before this call, so no window is active and the recorded owner is
  // null.
  info_box(QStringLiteral("没有窗口"));
  ASSERT_EQ(ui.boxes.size(), 4u);
  EXPECT_EQ(ui.boxes[0].request.owner.data(), &worker_window);
  EXPECT_EQ(ui.boxes[1].request.owner.data(), &active_window);
  EXPECT_EQ(ui.boxes[2].request.owner.data(), &active_window);
  EXPECT_EQ(ui.boxes[3].request.owner.data(), nullptr);
}

// While it waits for the work, run_keeping_ui_alive keeps dispatching events. A 5 ms timer
// therefore ticks during the 150 ms sleep; at least 3 ticks are required. gui_wait_depth is 1
// inside the wait and back to 0 after it.
TEST(KeepPainting, TimersRunWhileTheRequestWaitsAndTheResultComesBack) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  EXPECT_EQ(gui_wait_depth(), 0);
  int depth_inside = -1;
  // This 1 ms timer can fire only while events are processed, which in this test happens only
  // inside run_keeping_ui_alive, so it records the depth during the wait.
  QTimer::singleShot(1, [&] { depth_inside = gui_wait_depth(); });
  const int result = run_keeping_ui_alive([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(depth_inside, 1);
  EXPECT_EQ(gui_wait_depth(), 0);
  // Work that finishes at once does not hang the wait.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run_keeping_ui_alive([i] { return i; }), i);
}

// Steps run in the order they were added. run_exit_cleanup runs all of them on its first call and
// returns true; a second call runs nothing and returns false, so exit_cleanup_runs stays 1 and
// extra stays 1.
TEST(Shutdown, TheExitCleanUpRunsOnceAndFreesTheSharedTexts) {
  Session session;
  // The program's first step, as it registers it.
  add_exit_cleanup_step([&] { session.clear_shared_state(); });
  int extra = 0;
  add_exit_cleanup_step([&] { ++extra; });
  // The texts are set to non-empty values first, so finding them empty afterwards shows the
  // clean-up cleared them.
  session.account().csrf_token = "tok";
  session.update().update_info = "info";
  EXPECT_EQ(exit_cleanup_runs(), 0);
  EXPECT_TRUE(run_exit_cleanup());
  EXPECT_FALSE(run_exit_cleanup());
  EXPECT_EQ(exit_cleanup_runs(), 1);
  EXPECT_EQ(extra, 1);
  EXPECT_TRUE(session.account().csrf_token.empty());
  EXPECT_TRUE(session.update().update_info.empty());
}

TEST(ShutdownDeathTest, EndProgramRunsTheCleanUpAndExitsWithZero) {
  // The threadsafe death-test style re-runs the test binary for the child instead of only forking
  // this multithreaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // end_program must run the registered step, whose line on stderr the matcher looks for, and exit
  // with code 0.
  EXPECT_EXIT(
      {
        add_exit_cleanup_step([] { std::fprintf(stderr, "clean-up ran\n"); });
        end_program();
      },
      ::testing::ExitedWithCode(0), "clean-up ran");
}

TEST(ShutdownDeathTest, TerminatingByTheOwnNameEndsThisProcessWithoutCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Called without a name, terminate_process_by_name ends this very process with code 0, and the
  // registered step's line must not appear.
  EXPECT_EXIT(
      {
        add_exit_cleanup_step([] { std::fprintf(stderr, "clean-up ran\n"); });
        terminate_process_by_name();
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("clean-up ran")));
  // The name compares without regard to case unless asked otherwise.
  const Text upper = [] {
    // The own name in upper case still matches this process, because by default the comparison
    // ignores case.
    Text n = own_executable_name();
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  }();
  EXPECT_EXIT(terminate_process_by_name(upper), ::testing::ExitedWithCode(0), "");
}

TEST(Shutdown, TerminatingAnotherProgramByName) {
  // The folder and the program name both carry this process's pid, so separate test runs never
  // match each other's copies.
  const auto dir = std::filesystem::temp_directory_path() / ("rd_term_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = "RdTermTarget" + std::to_string(::getpid());
  // A copy of sleep under a fresh name gives a child with a known executable name that lives for
  // 30 seconds, long enough to be ended.
  std::filesystem::copy_file("/bin/sleep", dir / name, std::filesystem::copy_options::overwrite_existing);
  const std::string path = (dir / name).string();
  pid_t child = ::fork();
  // The child replaces itself with the copy; if exec fails it leaves with 127 and the wait for its
  // name fails.
  if (child == 0) {
    ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // The lower-case name differs from the real one only in case: the exact comparison (true) finds
  // nothing, while the default comparison (false) finds the child.
  Text lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Wait until the child runs under its name (exec may not have happened yet).
  bool running = false;
  // The list is polled up to 200 times, 10 ms apart, so about two seconds, until it shows the
  // child's pid under the copied name.
  for (int i = 0; i < 200 && !running; ++i) {
    for (const auto& e : process_list()) running = running || (e.pid == child && e.exe_name == name);
    if (!running) ::usleep(10000);
  }
  ASSERT_TRUE(running);
  EXPECT_FALSE(terminate_process_by_name(lower, true));  // byte for byte: no match
  EXPECT_TRUE(terminate_process_by_name(lower, false));  // lower-cased: the child
  int status = 0;
  // waitpid reaps the child, and WIFSIGNALED shows that a signal ended it rather than the end of
  // its sleep.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // A name that no process has is not found, and the call returns false.
  EXPECT_FALSE(terminate_process_by_name("rd-no-such-program-xyz"));
  std::filesystem::remove_all(dir);
}

TEST(UpdateWindow, LayoutAndCreation) {
  Session session;
  // The info is encoded with gbk as the program receives it. The change log is the bracketed text
  // after 更新内容, with each \r\n shown as a line break.
  session.update().update_info = gbk("版本号：【2.4】\r\n更新内容：【第一行\r\n第二行】\r\n下载地址：【http://x/y】");
  UpdateWindow w(session);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("更新日志"));
  EXPECT_EQ(w.geometry(), QRect(50, 50, 380, 251));
  struct Place {
    const char* name;
    QRect rect;
    const char* text;
  } places[] = {
      {"超级编辑框1", {11, 8, 350, 176}, nullptr},   {"标签1", {12, 192, 92, 24}, "当前版本：2.3"},
      {"按钮2", {185, 192, 80, 24}, "稍后更新"},     {"按钮1", {282, 192, 80, 24}, "立即更新"},
      {"进度条1", {-2, 224, 378, 20}, nullptr},      {"标签_已完成百分比", {17, 245, 240, 16}, "已完成：0%"},
      {"标签_总大小", {171, 245, 60, 16}, "0.00MB"}, {"标签_下载速度", {232, 247, 70, 13}, "0 KB/秒"},
  };
  // Every control is looked up by object name and must have the exact geometry. A null text skips
  // the text check, and texts are read only from labels and buttons.
  for (const Place& p : places) {
    auto* c = w.findChild<QWidget*>(QString::fromUtf8(p.name));
    ASSERT_NE(c, nullptr) << p.name;
    EXPECT_EQ(c->geometry(), p.rect) << p.name;
    if (!p.text) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(c)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(c)) text = button->text();
    EXPECT_EQ(text, QString::fromUtf8(p.text)) << p.name;
  }
  auto* bar = w.findChild<QProgressBar*>(QStringLiteral("进度条1"));
  EXPECT_EQ(bar->minimum(), 0);
  // The bar's range is 0 to 10000, so a value of 4000 is 40%.
  EXPECT_EQ(bar->maximum(), 10000);
  EXPECT_EQ(w.findChild<QTextEdit*>(QStringLiteral("超级编辑框1"))->toPlainText(), QStringLiteral("第一行\n第二行"));
  w.show();
  // The window is shown before the screenshot so that it is laid out and painted.
  test::save_screenshot(&w, QStringLiteral("update_window"));
}

}  // namespace
}  // namespace rd::app
