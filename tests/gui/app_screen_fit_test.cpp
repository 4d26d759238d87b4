// SPDX-License-Identifier: MIT
// The windows on small and scaled screens: each opens at its own place and size
// where the screen has room, and otherwise moves in (and, if it can, shrinks) so
// that every control stays in sight and in reach. ctest runs this program once per
// screen (tests/gui/CMakeLists.txt).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/session/session.h"
#include "app/workspace/history_window.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/ui/ui_services.h"
#include "app/update/update_window.h"
#include "screen_fit.h"
#include "screenshot.h"
#include "skin/screen_fit.h"
#include "app_test_support.h"
#include "web/text_helpers.h"
#include "workspace_fixture.h"

namespace rd::app {
namespace {

using test::FitRules;
using test::fits_screen;

QString screen_tag() {
  const auto setup = test::screen_setup();
  return setup ? setup->name : QStringLiteral("unknown");
}

// Whether a frame of `size` fits the screen at `place`.
bool room_for(QPoint place, QSize size) {
  return QGuiApplication::primaryScreen()->availableGeometry().contains(QRect(place, size));
}

TEST(ScreenFitSetup, TheProcessRunsOnTheScreenItWasGiven) { EXPECT_TRUE(test::on_configured_screen()); }

// The placement rule itself, on a 1024x600 area below a 32-pixel panel.
TEST(ScreenFitSetup, FramesKeepTheirPlaceWhereTheyFitAndMoveOrShrinkWhereTheyDoNot) {
  const QRect available(0, 32, 1024, 600);
  const struct Case {
    const char* what;
    QRect wanted;
    QSize minimum;
    QRect fitted;
  } cases[] = {
      {"fits: unchanged", {50, 50, 300, 469}, {300, 469}, {50, 50, 300, 469}},
      {"past the bottom: moved up", {50, 200, 300, 469}, {300, 469}, {50, 163, 300, 469}},
      {"past the right: moved left", {900, 50, 300, 400}, {300, 400}, {724, 50, 300, 400}},
      {"above and left of the area: moved in", {-40, 0, 300, 400}, {300, 400}, {0, 32, 300, 400}},
      {"too tall: shrunk to the area", {50, 50, 764, 800}, {300, 300}, {50, 32, 764, 600}},
      {"too big both ways: the whole area", {10, 10, 2000, 900}, {300, 300}, {0, 32, 1024, 600}},
      {"minimum taller than the area: top edge in sight", {50, 50, 300, 700}, {300, 650}, {50, 32, 300, 650}},
  };
  for (const Case& c : cases) EXPECT_EQ(skin::fit_frame(c.wanted, c.minimum, available), c.fitted) << c.what;
}

// Code that places a window after showing it (centred over another) is corrected.
TEST(ScreenFitSetup, AWindowPlacedOffTheScreenAfterShowingComesBack) {
  QWidget window;
  window.resize(200, 150);
  skin::keep_on_screen(&window);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  window.show();
  window.move(available.right() + 400, available.bottom() - 20);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  EXPECT_TRUE(available.contains(window.frameGeometry()))
      << window.frameGeometry().x() << "," << window.frameGeometry().y();
  EXPECT_EQ(window.size(), QSize(200, 150));
}

// The check itself for a scroll area: a control below the area's edge fits when
// scrolling to it shows it whole; one larger than the area does not.
TEST(ScreenFitSetup, AControlInAScrollAreaFitsWhenScrollingShowsItWhole) {
  QWidget window;
  window.setObjectName(QStringLiteral("window"));
  window.setGeometry(
      QRect(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 20), QSize(300, 200)));
  auto* area = new QScrollArea(&window);
  area->setObjectName(QStringLiteral("area"));
  area->setGeometry(0, 0, 300, 200);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("content"));
  content->resize(260, 900);
  auto* low = new QPushButton(QStringLiteral("low"), content);
  low->setObjectName(QStringLiteral("low"));
  low->setGeometry(10, 800, 80, 30);
  area->setWidget(content);
  EXPECT_TRUE(fits_screen(&window));
  EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the check leaves the area where it was";

  auto* tall = new QTextEdit(content);
  tall->setObjectName(QStringLiteral("tall"));
  tall->setGeometry(10, 100, 200, 400);
  tall->show();
  const QStringList problems = test::screen_fit_problems(&window);
  ASSERT_EQ(problems.size(), 1) << problems.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(problems.first().startsWith(QLatin1String("tall "))) << problems.first().toStdString();
}

class LoginWindowFitTest : public ::testing::Test {
 protected:
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  test::UiRecorder ui;
};

TEST_F(LoginWindowFitTest, BothPagesFitWithTheirControlsInReach) {
  auto* w = new LoginWindow(session);
  QPointer<LoginWindow> guard(w);
  w->run_creation_sequence();
  ASSERT_TRUE(w->isVisible());
  // Its own size always; its own place where the screen has room for it.
  EXPECT_EQ(w->size(), QSize(300, 469));
  if (room_for({50, 50}, w->frameGeometry().size())) {
    EXPECT_EQ(w->pos(), QPoint(50, 50));
  }
  // The background picture is 3 pixels taller than the window and lies under
  // everything; the tab buttons and the pages sit on it.
  FitRules rules;
  rules.backdrops = QStringList{QStringLiteral("图片框2")};
  rules.may_stick_out = QStringList{QStringLiteral("图片框2")};
  rules.tab_order =
      QStringList{QStringLiteral("编辑框1"),         QStringLiteral("编辑框2"),         QStringLiteral("编辑框3"),
                  QStringLiteral("选择框_记住账号"), QStringLiteral("选择框_记住密码"), QStringLiteral("图形按钮3")};
  EXPECT_TRUE(fits_screen(w, rules));
  test::save_screenshot(w, QStringLiteral("fit_login_") + screen_tag());

  QTest::mouseClick(w->findChild<QAbstractButton*>(QStringLiteral("图形按钮2")), Qt::LeftButton);
  rules.tab_order = QStringList{QStringLiteral("编辑框4"), QStringLiteral("编辑框5"), QStringLiteral("编辑框6"),
                                QStringLiteral("编辑框7"), QStringLiteral("图形按钮4")};
  EXPECT_TRUE(fits_screen(w, rules));
  delete guard.data();
}

class UpdateWindowFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.update().update_info =
        gbk("版本号：【2.4】\r\n更新内容：【修正了登录\r\n加快了改写】\r\n下载地址：【http://127.0.0.1:9/new】");
    UpdateEnvironment& env = session.update_environment();
    env.end_program = [] {};
    env.terminate_self = [] {};
    env.start_worker = [](UpdateWindow*) {};
    set_message_box_handler([](const BoxRequest&) { return BoxAnswer::Cancel; });
  }
  void TearDown() override {
    set_message_box_handler({});
    session.reset_update_environment();
    delete window.data();
  }
  Session session;
  QPointer<UpdateWindow> window;
};

// The buttons, Enter's default, then the read-only change log.
const QStringList kUpdateTabOrder{QStringLiteral("超级编辑框1"), QStringLiteral("按钮2"), QStringLiteral("按钮1")};

TEST_F(UpdateWindowFitTest, DecidingAndDownloadingFit) {
  window = new UpdateWindow(session);
  FitRules deciding;
  deciding.tab_order = kUpdateTabOrder;
  EXPECT_TRUE(fits_screen(window, deciding));
  EXPECT_EQ(window->size(), QSize(380, UpdateWindow::kDecidingHeight));
  // Its place is the inside's, below the frame.
  const QPoint frame_offset = window->geometry().topLeft() - window->frameGeometry().topLeft();
  if (room_for(QPoint(50, 50) - frame_offset, window->frameGeometry().size())) {
    EXPECT_EQ(window->geometry().topLeft(), QPoint(50, 50));
  }
  test::save_screenshot(window, QStringLiteral("fit_update_") + screen_tag());

  // Moved down to the screen's bottom edge by the user: growing for the download, it
  // stays inside.
  const QRect available = window->screen()->availableGeometry();
  window->move(window->pos().x(), available.bottom() + 1 - window->frameGeometry().height());
  QCoreApplication::processEvents();
  ASSERT_TRUE(available.contains(window->frameGeometry()));
  QTest::mouseClick(window->findChild<QAbstractButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
  ASSERT_TRUE(window->downloading());
  // The progress bar runs 2 pixels past both sides of the window, as the bar of the
  // window it copies; the percentage's label lies under the size and the speed, whose
  // texts are short (the long countdown text comes once they are hidden).
  FitRules downloading;
  downloading.may_stick_out = QStringList{QStringLiteral("进度条1")};
  downloading.may_overlap = {{QStringLiteral("标签_已完成百分比"), QStringLiteral("标签_总大小")},
                             {QStringLiteral("标签_已完成百分比"), QStringLiteral("标签_下载速度")}};
  EXPECT_TRUE(fits_screen(window, downloading));
  EXPECT_EQ(window->height(), UpdateWindow::kDownloadingHeight);
}

TEST_F(UpdateWindowFitTest, TheOfferForThePackageManagerFits) {
  session.update_environment().folder_writable = [](const std::string&) { return false; };
  window = new UpdateWindow(session);
  FitRules rules;
  rules.tab_order = kUpdateTabOrder;
  EXPECT_TRUE(fits_screen(window, rules));
}

class MainWindowFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.session.account().is_vip = false;
    settings.session.account().vip_expiry.clear();
  }
  test::IsolatedSettings settings;
  test::UiRecorder ui;
};

// The work in reading order, as Tab goes (the tools shown only when they apply are
// out of sight here).
const QStringList kMainTabOrder{QStringLiteral("超级编辑框1"),
                                QStringLiteral("open_file_button"),
                                QStringLiteral("history_button"),
                                QStringLiteral("按钮1"),
                                QStringLiteral("protected_words_button"),
                                QStringLiteral("compare_button"),
                                QStringLiteral("超级编辑框3"),
                                QStringLiteral("copy_result_button"),
                                QStringLiteral("save_result_button"),
                                QStringLiteral("编辑框_关键词1"),
                                QStringLiteral("编辑框_关键词2"),
                                QStringLiteral("编辑框_关键词3"),
                                QStringLiteral("编辑框_关键词4"),
                                QStringLiteral("编辑框_关键词5"),
                                QStringLiteral("编辑框_关键词6"),
                                QStringLiteral("单选框1"),
                                QStringLiteral("按钮_生成标题"),
                                QStringLiteral("超级列表框1"),
                                QStringLiteral("按钮_退出登录"),
                                QStringLiteral("图形按钮1")};

// What is wrong inside the window, leaving out where it lies on the screen: for a
// window made larger than its screen on purpose.
QStringList problems_inside(QWidget* window, const FitRules& rules) {
  QCoreApplication::processEvents();
  for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QStringList problems;
  for (const QString& p : test::screen_fit_problems(window, rules)) {
    if (!p.contains(QLatin1String("outside the screen"))) problems << p;
  }
  return problems;
}

TEST_F(MainWindowFitTest, OpensWholeOnTheScreenGrowsWithItsBoxesAndMaximises) {
  MainWindow w(settings.session);
  w.fit_on_screen(nullptr);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QRect available = w.screen()->availableGeometry();
  FitRules rules;
  rules.backdrops = QStringList{QStringLiteral("背景")};
  rules.tab_order = kMainTabOrder;
  // Its own size and place where the screen has room; smaller, but whole, where it
  // has not (down to the smallest screen it is made for, 1024x600).
  const bool room = room_for({50, 50}, QSize(MainWindow::kWidth, MainWindow::kHeight));
  if (room) {
    EXPECT_EQ(w.geometry(), QRect(50, 50, MainWindow::kWidth, MainWindow::kHeight));
  }
  EXPECT_LE(w.minimumWidth(), 1024);
  EXPECT_LE(w.minimumHeight(), 600);
  // Whole on every screen, the smallest too: where the panels need more room than
  // the window has, they scroll.
  EXPECT_LE(w.frameGeometry().width(), available.width());
  EXPECT_LE(w.frameGeometry().height(), available.height());
  EXPECT_TRUE(fits_screen(&w, rules));
  test::save_screenshot(&w, QStringLiteral("fit_main_") + screen_tag());

  // Made larger by the user: the two text boxes take the room, nothing else moves
  // out or onto another control.
  auto* input = w.findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  auto* output = w.findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
  ASSERT_TRUE(input && output);
  const QSize input_before = input->size();
  const QSize output_before = output->size();
  // Grown within its arrangement (one column stays one column).
  const bool one_column = w.in_one_column();
  w.resize(w.size() + QSize(one_column ? 100 : 200, 150));
  EXPECT_EQ(problems_inside(&w, rules), QStringList());
  EXPECT_EQ(w.in_one_column(), one_column);
  EXPECT_GT(input->height(), input_before.height());
  EXPECT_GT(output->height(), output_before.height());
  EXPECT_GT(input->width(), input_before.width());
  EXPECT_GT(output->width(), output_before.width());

  // Maximised: the whole available area, every control inside.
  w.resize(w.minimumSize());
  w.showMaximized();
  ASSERT_TRUE(QTest::qWaitFor([&w] { return w.isMaximized(); }, 2000));
  QTest::qWait(50);
  EXPECT_TRUE(fits_screen(&w, rules));
  EXPECT_EQ(w.frameGeometry(), available);
  EXPECT_GE(input->height(), input_before.height());
  EXPECT_GE(output->height(), output_before.height());
  test::save_screenshot(&w, QStringLiteral("fit_main_maximised_") + screen_tag());
}

// Where each panel lies, in the window.
QRect place_in(const QWidget* window, const QWidget* w) { return {w->mapTo(window, QPoint(0, 0)), w->size()}; }

TEST_F(MainWindowFitTest, NarrowPutsTheTitlesUnderTheTextAndWideAgainBesideIt) {
  // A window that is never made narrow: how the two columns lie at the usual size.
  MainWindow wide(settings.session);
  wide.resize(MainWindow::kWidth, MainWindow::kHeight);
  wide.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
  FitRules rules;
  rules.backdrops = QStringList{QStringLiteral("背景")};
  ASSERT_EQ(problems_inside(&wide, rules), QStringList());
  ASSERT_FALSE(wide.in_one_column());

  MainWindow w(settings.session);
  w.resize(MainWindow::kWidth, MainWindow::kHeight);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* area = w.findChild<QScrollArea*>(QStringLiteral("work_area"));
  ASSERT_NE(area, nullptr);
  const struct Step {
    const char* what;
    QSize size;
    bool one_column;
  } steps[] = {
      {"the usual size", {MainWindow::kWidth, MainWindow::kHeight}, false},
      {"800 wide, 500 high", {800, 500}, true},
      {"narrow and tall", {700, 1000}, true},
      {"wide but short", {1100, 400}, false},
      {"the usual size again", {MainWindow::kWidth, MainWindow::kHeight}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    w.resize(step.size);
    EXPECT_EQ(problems_inside(&w, rules), QStringList());
    EXPECT_EQ(w.in_one_column(), step.one_column);
    const QRect text = place_in(&w, w.findChild<QWidget*>(QStringLiteral("rewriting_panel")));
    const QRect titles = place_in(&w, w.findChild<QWidget*>(QStringLiteral("titles_panel")));
    if (step.one_column) {
      EXPECT_GE(titles.top(), text.bottom());
    } else {
      EXPECT_GE(titles.left(), text.right());
      EXPECT_EQ(titles.top(), text.top());
    }
  }
  // Back at the usual size everything lies as in the window never made narrow, and
  // nothing scrolls.
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  for (const char* name : {"超级编辑框1", "按钮1", "超级编辑框3", "编辑框_关键词1", "单选框2", "按钮_生成标题",
                           "超级列表框1", "透明标签3", "copy_result_button", "size_grip"}) {
    auto* here = w.findChild<QWidget*>(QString::fromUtf8(name));
    auto* there = wide.findChild<QWidget*>(QString::fromUtf8(name));
    ASSERT_TRUE(here && there) << name;
    EXPECT_EQ(place_in(&w, here), place_in(&wide, there)) << name;
  }
}

class HistoryWindowFitTest : public test::WorkspaceFixture {
 protected:
  HistoryWindow* open_history() {
    QTest::mouseClick(control<QAbstractButton>("history_button"), Qt::LeftButton);
    auto* w = window->findChild<HistoryWindow*>(QStringLiteral("history_window"));
    EXPECT_NE(w, nullptr);
    if (w) wait_listed(w);
    return w;
  }
  void wait_listed(HistoryWindow* w) {
    settle();
    EXPECT_TRUE(QTest::qWaitFor([w] { return !w->busy(); }, 10000));
    settle();
  }
};

TEST_F(HistoryWindowFitTest, OpensAtItsSizeWhereItFitsAndSmallerWhereItDoesNot) {
  // One entry, selected when the window opens: every button is enabled.
  rewrite(QStringLiteral("我们今天去公园散步，天气很好。"));
  HistoryWindow* w = open_history();
  ASSERT_NE(w, nullptr);
  const QSize frame_extra = w->frameGeometry().size() - w->size();
  const QRect available = w->screen()->availableGeometry();
  if (available.width() >= 760 + frame_extra.width() && available.height() >= 560 + frame_extra.height()) {
    EXPECT_EQ(w->size(), QSize(760, 560));
  } else {
    EXPECT_LE(w->frameGeometry().height(), available.height());
    EXPECT_LE(w->frameGeometry().width(), available.width());
  }
  FitRules rules;
  rules.tab_order =
      QStringList{QStringLiteral("history_search"),  QStringLiteral("history_enabled"), QStringLiteral("history_list"),
                  QStringLiteral("history_preview"), QStringLiteral("history_restore"), QStringLiteral("history_copy"),
                  QStringLiteral("history_delete"),  QStringLiteral("history_clear")};
  EXPECT_TRUE(fits_screen(w, rules));
  test::save_screenshot(w, QStringLiteral("fit_history_") + screen_tag());

  // The longest count (history switched off) wraps instead of widening the window.
  w->findChild<QCheckBox*>(QStringLiteral("history_enabled"))->click();
  wait_listed(w);
  EXPECT_TRUE(fits_screen(w, rules));
  test::save_screenshot(w, QStringLiteral("fit_history_off_") + screen_tag());
}

}  // namespace
}  // namespace rd::app
