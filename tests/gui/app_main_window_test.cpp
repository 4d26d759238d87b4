// SPDX-License-Identifier: MIT
// The main window: controls and texts, level and expiry, timers, banner, site links.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <set>
#include <QPointer>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>

#include "app/session/session.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/login/remembered_login.h"
#include "app/rewriting/rewriting.h"
#include "app/rewriting/titles_panel.h"
#include "platform/ini_file.h"
#include "skin/picture_box.h"
#include "web/text_helpers.h"
#include "app/ui/qt_text.h"
#include "app/shell/window_flow.h"
#include "app_test_support.h"
#include "fake_service.h"
#include "screenshot.h"

namespace rd::app {
namespace {

// Looks up a child control by its object name. A missing control is reported as a non-fatal
// failure carrying that name, and null is returned, so callers can skip the control and the test
// goes on checking the rest.
template <class W = QWidget>
W* control(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Lets a changed text's new size reach every layout up to the window: each level
// (strip, panel, window) is laid out in a round of its own.
void settle_layouts() {
  // Four rounds allow one round per nesting level plus one spare. A single round would lay out
  // only the innermost level, so a size check run right after a text change could see stale
  // widths.
  for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Each test gets isolated settings and a session taken from them. `settings` is declared before
// `session` because members are initialised in declaration order and the reference binds to
// `settings.session`. `ui` records message boxes, opened links and answers instead of showing or
// launching anything.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a registered, non-VIP account with no expiry, so a test that wants
    // VIP state must set it before building the window.
    session.account().is_vip = false;
    session.account().vip_expiry.clear();
  }
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  test::UiRecorder ui;
};

TEST_F(MainWindowTest, ControlsSitWhereTheyBelongWithTheirTexts) {
  MainWindow w(session);
  // A freshly built window has its design size and position before any fitting to a screen.
  EXPECT_EQ(w.size(), QSize(999, 760));
  EXPECT_EQ(w.pos(), QPoint(50, 50));
  // The product's name in the taskbar, as the login window and the menu entry show it.
  EXPECT_EQ(w.windowTitle(), QStringLiteral("智能洗稿助手 - Rewrite Desk"));
  // `rect` is the design placement. It is only used to decide which side and band a control
  // belongs to; exact geometry is not compared, because the layout may move controls.
  struct Place {
    const char* name;
    QRect rect;
    const char* text;  // nullptr: no text to check
  } places[] = {
      {"图形按钮4", {0, 0, 130, 38}, nullptr},
      {"透明标签2", {360, 11, 216, 16}, "WEB网页版智能洗稿工具已上线欢迎使用"},
      {"透明标签_用户组", {653, 7, 56, 24}, nullptr},
      {"透明标签_用户名", {751, 7, 81, 24}, ""},
      {"图形按钮1", {822, 0, 56, 38}, nullptr},
      {"图形按钮2", {882, 0, 55, 38}, nullptr},
      {"图形按钮3", {944, 0, 58, 38}, nullptr},
      {"透明标签_到期时间", {816, 735, 176, 24}, nullptr},
      {"透明标签3", {11, 740, 200, 16}, nullptr},
      {"超级编辑框1", {24, 88, 456, 256}, nullptr},
      {"按钮1", {370, 349, 109, 29}, "一键智能辅助写作"},
      {"透明标签4", {257, 414, 113, 14}, ""},
      {"超级编辑框3", {24, 448, 456, 280}, nullptr},
      {"编辑框_关键词1", {578, 106, 160, 32}, ""},
      {"编辑框_关键词2", {813, 106, 160, 32}, ""},
      {"编辑框_关键词3", {578, 181, 160, 32}, ""},
      {"编辑框_关键词4", {813, 181, 160, 32}, ""},
      {"编辑框_关键词5", {578, 250, 160, 32}, ""},
      {"编辑框_关键词6", {813, 250, 160, 32}, ""},
      {"透明标签10", {525, 106, 48, 32}, "关键词1:"},
      {"透明标签9", {759, 106, 48, 32}, "关键词2:"},
      {"透明标签8", {525, 181, 48, 32}, "关键词3:"},
      {"透明标签7", {759, 181, 48, 32}, "关键词4:"},
      {"透明标签6", {523, 250, 48, 32}, "关键词5:"},
      {"透明标签5", {759, 250, 48, 32}, "关键词6:"},
      {"单选框1", {520, 315, 157, 32}, "灵感可参考类型(数量多)"},
      {"单选框2", {680, 315, 160, 32}, "有一定几率爆文(数量少)"},
      {"按钮_生成标题", {853, 314, 120, 32}, "生成标题"},
      {"超级列表框1", {520, 374, 455, 354}, nullptr},
  };
  // Each listed control must exist; most also have their shown text compared.
  for (const Place& p : places) {
    QWidget* c = control(w, p.name);
    // A missing control has already failed inside `control()`, so skipping it avoids dereferencing
    // null.
    if (!c) continue;
    // The window is laid out: each control inside it, in its own area (left of
    // x 500 the rewriting, right of it the titles, the bar above y 40).
    const QRect in_window(c->mapTo(&w, QPoint(0, 0)), c->size());
    // Hidden controls have no meaningful placement and are not held to the area rules.
    if (!c->isHidden()) {
      EXPECT_TRUE(w.rect().contains(in_window)) << p.name;
      // Both rectangles must fall on the same side of x 500. For example, 按钮1 is centred at
      // 370+109/2 ≈ 424, so it belongs to the rewriting side. 编辑框_关键词1 is centred at 658, so it
      // belongs to the titles side.
      EXPECT_EQ(in_window.center().x() < 500, p.rect.center().x() < 500) << p.name;
      // Only controls designed with a top above 40 may sit in the top bar. 图形按钮1 (top 0) must be
      // there, while 透明标签_到期时间 (top 735) must not.
      EXPECT_EQ(in_window.top() < 40, p.rect.top() < 40) << p.name;
    }
    // An empty string in the table still counts as a text to check: the control must show nothing,
    // as the user-name label does before `set_account`.
    if (!p.text) continue;
    QString text;
    // The casts are tried in turn, and any matching one sets the text. Radio buttons and push
    // buttons both match `QAbstractButton`. A control of none of these types compares as an empty
    // string.
    if (auto* label = qobject_cast<QLabel*>(c)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(c)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(c)) text = edit->text();
    EXPECT_EQ(text, QString::fromUtf8(p.text)) << p.name;
  }
  // Only the fixed lead-in of the contact text is checked, together with the fact that something
  // follows it. The contact value itself is not compared.
  EXPECT_TRUE(control<QLabel>(w, "透明标签3")->text().startsWith(QStringLiteral("有任何疑问可联系客服QQ：")));
  EXPECT_GT(control<QLabel>(w, "透明标签3")->text().size(), QStringLiteral("有任何疑问可联系客服QQ：").size());
  // A title kind is chosen from the start (the service lists nothing without one).
  EXPECT_TRUE(control<QRadioButton>(w, "单选框1")->isChecked());
  EXPECT_FALSE(control<QRadioButton>(w, "单选框2")->isChecked());
}

TEST_F(MainWindowTest, RegisteredAccountShowsItsLevelAndNoExpiry) {
  // An expiry is set here only to show that it stays hidden when the account is not VIP.
  session.account().vip_expiry = "2030-01-01";  // not shown for a registered account
  MainWindow w(session);
  w.set_account(QStringLiteral("regdemo"));
  // `isVisible()` is true only for a shown window, so the window must be shown before the expiry
  // label's visibility can be tested.
  w.show();
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户组")->text(), QStringLiteral("注册会员"));
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户名")->text(), QStringLiteral("regdemo"));
  EXPECT_FALSE(control<QLabel>(w, "透明标签_到期时间")->isVisible());
  test::save_screenshot(&w, QStringLiteral("main_window_registered"));
}

TEST_F(MainWindowTest, VipAccountShowsTheExpiryExactlyAsSent) {
  session.account().is_vip = true;
  session.account().vip_expiry = "2031-12-31 23:59:59";
  MainWindow w(session);
  w.set_account(QStringLiteral("vipdemo"));
  w.show();
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户组")->text(), QStringLiteral("VIP会员"));
  auto* expiry = control<QLabel>(w, "透明标签_到期时间");
  EXPECT_TRUE(expiry->isVisible());
  // The expiry string is shown unchanged after the fixed prefix, with no date parsing or
  // reformatting.
  EXPECT_EQ(expiry->text(), QStringLiteral("VIP会员到期时间：2031-12-31 23:59:59"));
  test::save_screenshot(&w, QStringLiteral("main_window_vip"));
}

TEST_F(MainWindowTest, TimersRunFromCreation) {
  MainWindow w(session);
  auto* watch = w.findChild<QTimer*>(QStringLiteral("时钟1"));
  auto* banner = w.findChild<QTimer*>(QStringLiteral("时钟2"));
  ASSERT_TRUE(watch && banner);
  EXPECT_TRUE(watch->isActive());
  // 60000 ms is one minute. No watch request is made at creation itself; the first one comes when
  // the timer first fires.
  EXPECT_EQ(watch->interval(), 60000);  // the first watch request comes one period after creation
  EXPECT_TRUE(banner->isActive());
  // The banner timer fires every 200 ms. Each tick is expected to drive `change_banner_colour`,
  // which is exercised directly below.
  EXPECT_EQ(banner->interval(), 200);
}

TEST_F(MainWindowTest, BannerColourChanges) {
  MainWindow w(session);
  auto* banner = control<QLabel>(w, "透明标签2");
  std::set<QRgb> colours;
  // Eight direct calls must give at least six distinct text colours. A few repeats are tolerated,
  // but the colour may not stay fixed or alternate between two values.
  for (int i = 0; i < 8; ++i) {
    w.change_banner_colour();
    colours.insert(banner->palette().color(QPalette::WindowText).rgb());
  }
  EXPECT_GE(colours.size(), 6u);
}

TEST_F(MainWindowTest, LogoAndBannerOpenTheSiteRoot) {
  // The site root is taken from the environment when the window is built, so it must be set before
  // construction. The recorder only notes the link and opens nothing.
  qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
  MainWindow w(session);
  w.show();
  QTest::mouseClick(control(w, "图形按钮4"), Qt::LeftButton);
  QTest::mouseClick(control(w, "透明标签2"), Qt::LeftButton);
  QTest::mouseClick(control(w, "透明标签2"), Qt::RightButton);
  // Three clicks yield two openings: left clicks on the logo and on the banner open the site, and
  // the right click on the banner opens nothing.
  ASSERT_EQ(ui.opened.size(), 2u);
  EXPECT_EQ(ui.opened[0], QUrl(QStringLiteral("https://127.0.0.1:9")));
  EXPECT_EQ(ui.opened[1], QUrl(QStringLiteral("https://127.0.0.1:9")));
}

TEST_F(MainWindowTest, CheckInWithoutAnAnswerSaysTheNetworkFailed) {
  MainWindow w(session);
  w.show();
  // No service answers in this test, so the check-in request gets no reply and a single
  // network-failure box is expected.
  QTest::mouseClick(control(w, "图形按钮1"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text, QStringLiteral("网络连接失败，请检查网络后重试。"));
}

TEST_F(MainWindowTest, LoginWatchWithoutAnAnswerKeepsWatching) {
  MainWindow w(session);
  // `login_watch` is called directly instead of waiting a minute for the timer.
  w.login_watch();  // nothing listens: no answer, no message, the program goes on
  EXPECT_TRUE(ui.boxes.empty());
  // A failed watch request must not stop the timer, so the next period still retries.
  EXPECT_TRUE(w.findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
}

// The window on areas of each size: whole on the area, at 50,50 and at its own size
// where it fits, moved in and made smaller (down to its minimum) where it does not;
// every control of it inside it.
TEST_F(MainWindowTest, TheWindowFitsTheAvailableAreaOfItsScreen) {
  // A case whose expected height is 0 means the window fills the available height at full width.
  // This happens for every area shorter than 760.
  struct Case {
    const char* name;
    QRect available;
    QRect placed;  // an empty size: smaller than 999x760, whole inside the area
  } cases[] = {
      {"1920x1080", {0, 0, 1920, 1080}, {50, 50, 999, 760}},
      {"1280x1024", {0, 0, 1280, 1024}, {50, 50, 999, 760}},
      {"1366x768, panel below", {0, 0, 1366, 728}, {50, 0, 999, 0}},
      {"1366x768, panel above", {0, 27, 1366, 741}, {50, 27, 999, 0}},
      {"1024x600", {0, 0, 1024, 600}, {25, 0, 999, 0}},
      {"second screen", {1920, 0, 1366, 728}, {1970, 0, 999, 0}},
      {"1920x1080 again", {0, 0, 1920, 1080}, {50, 50, 999, 760}},
  };
  MainWindow w(session);
  w.show();
  // Placement is checked on a mapped window, since fitting an unshown window could be overridden
  // when it is first shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run in order on one window. The final 1920x1080 case checks that a window shrunk
    // by earlier areas grows back to its design size.
    w.fit_to(c.available);
    // One layout round lets children follow the new size before their placement is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(w.pos(), c.placed.topLeft());
    if (c.placed.height() > 0) {
      EXPECT_EQ(w.size(), c.placed.size());
    } else {
      EXPECT_EQ(w.width(), c.placed.width());
      EXPECT_EQ(w.height(), c.available.height());
    }
    EXPECT_TRUE(c.available.contains(w.geometry()));
    // Every visible descendant, named or not, must stay inside the window after each fit.
    for (QWidget* child : w.findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      const QRect in_window(child->mapTo(&w, QPoint(0, 0)), child->size());
      EXPECT_TRUE(w.rect().contains(in_window)) << child->objectName().toStdString();
    }
    // The background covers the whole window.
    EXPECT_EQ(control<skin::PictureBox>(w, "背景")->geometry(), w.rect());
  }
  // An area smaller than the window's minimum: the window keeps its minimum, its
  // top-left corner in the area.
  w.fit_to({0, 0, w.minimumWidth() - 100, w.minimumHeight() - 50});
  // The top-left corner stays at the area's origin even though the window overflows the area to
  // the right and below.
  EXPECT_EQ(w.pos(), QPoint(0, 0));
  EXPECT_EQ(w.size(), w.minimumSize());
  // A minimum of at most 1024x600 lets the 1024x600 case above fit without overflow.
  EXPECT_LE(w.minimumWidth(), 1024);
  EXPECT_LE(w.minimumHeight(), 600);
  // Screenshots are taken at the full and the short height, after the undersized area above.
  w.fit_to({0, 0, 1920, 1080});
  test::save_screenshot(&w, QStringLiteral("main_window_full_height"));
  w.fit_to({0, 0, 1366, 728});
  test::save_screenshot(&w, QStringLiteral("main_window_1366x768"));
}

TEST_F(MainWindowTest, CountsShowWithTheirCaptionsAndGrowWithoutCoveringAnything) {
  MainWindow w(session);
  w.show();
  auto* input = control<QTextEdit>(w, "超级编辑框1");
  auto* count = control<QLabel>(w, "透明标签_字数统计");
  auto* caption = control<QLabel>(w, "透明标签_字数说明");
  auto* result_count = control<QLabel>(w, "透明标签_之后");
  auto* result_caption = control<QLabel>(w, "透明标签_结果字数说明");
  // An empty box shows 0 from the start, each count beside its caption.
  EXPECT_EQ(count->text(), QStringLiteral("0"));
  EXPECT_EQ(result_count->text(), QStringLiteral("0"));
  EXPECT_EQ(caption->text(), QStringLiteral("字数"));
  EXPECT_EQ(result_caption->text(), QStringLiteral("字数"));

  // Converts a control's geometry to window coordinates, so controls in different panels can be
  // compared.
  const auto in_window = [&w](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
  // The window's other named controls in sight (the workspace's included), but not
  // the panels and strips that hold `shown`.
  const auto others = [&w](QWidget* shown, std::initializer_list<const char*> except) {
    std::vector<QWidget*> out;
    for (QWidget* c : w.findChildren<QWidget*>()) {
      bool skip = !c->isVisible() || c == shown || c->isAncestorOf(shown) || c->objectName().isEmpty() ||
                  c->objectName().startsWith(QLatin1String("qt_"));
      for (const char* e : except) skip = skip || c->objectName() == QString::fromUtf8(e);
      if (!skip) out.push_back(c);
    }
    return out;
  };
  const auto clear_of_others = [&](QWidget* shown, std::initializer_list<const char*> except) {
    for (QWidget* other : others(shown, except))
      EXPECT_FALSE(in_window(other).intersects(in_window(shown)))
          << shown->objectName().toStdString() << " covers " << other->objectName().toStdString();
  };
  // The limit is 2000 characters. Exactly 2000 still shows the plain count with its caption. At
  // 2100 the text becomes "2100/2000 超额啦！" and the caption is hidden, because the count then
  // carries its own meaning.
  struct Case {
    QString text;
    QString shown;
    bool captioned;
  } cases[] = {
      {QString(), QStringLiteral("0"), true},
      {QStringLiteral("字").repeated(2000), QStringLiteral("2000"), true},
      {QStringLiteral("字").repeated(2100), QStringLiteral("2100/2000 超额啦！"), false},
      {QStringLiteral("字").repeated(100000), QStringLiteral("100000/2000 超额啦！"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    input->setPlainText(c.text);
    // Layouts are settled before checking, because a longer count widens its label and its strip
    // only after layout requests are processed.
    settle_layouts();
    ASSERT_EQ(count->text(), c.shown);
    // A width at least as large as the size hint means the count is neither clipped nor elided,
    // even for the six-digit case.
    EXPECT_GE(count->width(), count->sizeHint().width());  // the whole text
    // However long the count grows, it must end before the rewriting button starts.
    EXPECT_LT(in_window(count).right(), in_window(control(w, "按钮1")).x());
    clear_of_others(count, {"背景", "字数栏"});
    // Over the limit the count says what it counts; otherwise its caption stands before it.
    EXPECT_EQ(caption->isVisible(), c.captioned);
    if (c.captioned) {
      EXPECT_LE(in_window(caption).right(), in_window(count).left());
      clear_of_others(caption, {"背景", "字数栏"});
    }
  }
  test::save_screenshot(&w, QStringLiteral("main_window_count_over_the_limit"));

  // The result's count after a rewriting, and its caption while the status grows
  // with the seconds waited (the count is blank then).
  auto* status = control<QLabel>(w, "透明标签4");
  // The result count is set by hand to a four-digit value, to check that the result strip makes
  // room for it next to the success status.
  set_rewriting_status(status, QStringLiteral("转换成功"));
  result_count->setText(QStringLiteral("8000"));
  settle_layouts();
  EXPECT_GE(result_count->width(), result_count->sizeHint().width());
  clear_of_others(result_count, {"背景", "结果字数栏"});
  clear_of_others(result_caption, {"背景", "结果字数栏"});
  // The running status for 120 seconds waited is longer than the success text. The result count is
  // blank while a rewriting runs, and the growing status must still not overlap the result
  // caption.
  set_rewriting_status(status, running_status_text(120));
  result_count->clear();
  settle_layouts();
  EXPECT_FALSE(in_window(status).intersects(in_window(result_caption)));
}

// Log-out and quit, with the program's end counted instead of done.
class SessionEndTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    session.update_environment().end_program = [this] { ++ends; };
    AccountState& state = session.account();
    state.session_cookies.set("PHPSESSID=abc");
    state.registration_cookies.set("PHPSESSID=reg");
    state.csrf_token = "tok";
    state.vip_expiry = "2031-01-01";
    state.is_vip = true;
  }
  // Log-out creates a login window on the heap; it is deleted so later tests find no stray
  // top-level windows.
  void TearDown() override { test::delete_windows<LoginWindow>(); }
  // Checks that every account field filled in `SetUp` has been emptied.
  void expect_account_state_cleared() {
    const AccountState& state = session.account();
    EXPECT_TRUE(state.session_cookies.get().empty());
    EXPECT_TRUE(state.registration_cookies.get().empty());
    EXPECT_TRUE(state.csrf_token.empty());
    EXPECT_TRUE(state.vip_expiry.empty());
    EXPECT_FALSE(state.is_vip);
  }
  int ends = 0;
};

TEST_F(SessionEndTest, LogOutGoesBackToTheLoginWindowWithTheAccountStateCleared) {
  // The account name is stored in the scrambled form the login window reads back, so the login
  // window that appears after log-out can be checked for it.
  ASSERT_TRUE(ini_write(settings.config_path().toStdString(), "User", "username",
                        shift_text_bytes("writer01", kScrambleOffset, 1)));
  // The window is built on the heap because log-out deletes it later. `QPointer` turns null once
  // that happens, instead of dangling.
  QPointer<MainWindow> w = new MainWindow(session);
  // The test expects this step to lead from log-out to the login window checked below.
  join_window_flow(*w);
  w->set_account(QStringLiteral("writer01"));
  w->show();
  int signalled = 0;
  bool state_kept_at_signal = false;
  // The signal must come before any clearing: the handler records whether the token was still set
  // when it fired.
  QObject::connect(w, &MainWindow::logging_out, [&] {
    ++signalled;
    state_kept_at_signal = session.account().csrf_token == "tok";  // nothing cleared yet
  });
  // Through the keyboard: the log-out button is in the Tab ring; Enter presses it.
  auto* logout = control<QPushButton>(*w, "按钮_退出登录");
  logout->setFocus();
  // Enter on the focused button presses it, proving log-out works from the keyboard alone.
  QTest::keyClick(logout, Qt::Key_Return);
  EXPECT_TRUE(ui.boxes.empty());  // nothing typed: no question
  EXPECT_EQ(signalled, 1);
  EXPECT_TRUE(state_kept_at_signal);
  expect_account_state_cleared();
  LoginWindow* login = nullptr;
  // The login window is not returned by any call here, so it is found among the application's
  // top-level widgets.
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<LoginWindow*>(t)) login = l;
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
  EXPECT_EQ(login->account_edit()->text(), QStringLiteral("writer01"));
  // The account name is already filled in, so focus goes to the password box.
  EXPECT_EQ(login->focusWidget(), login->password_edit());
  EXPECT_EQ(login->pos(), QPoint(50, 50));
  EXPECT_EQ(login->captcha_edit()->property("Kavrel_Edit_WindowText").toString(), QStringLiteral("请输入验证码"));
  // The main window deletes itself later; processing deferred deletes makes that happen now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  // Log-out returns to login without ending the program.
  EXPECT_EQ(ends, 0);
  test::save_screenshot(login, QStringLiteral("login_window_after_logout"));
}

TEST_F(SessionEndTest, TheTextLeftInTheBoxesComesBackAtTheAccountsNextLogin) {
  QPointer<MainWindow> w = new MainWindow(session);
  join_window_flow(*w);
  w->set_account(QStringLiteral("writer01"));
  w->show();
  control<QTextEdit>(*w, "超级编辑框1")->setPlainText(QStringLiteral("还没改写的文章"));
  control<QTextEdit>(*w, "超级编辑框3")->setPlainText(QStringLiteral("上一次的结果"));
  QTest::mouseClick(control(*w, "按钮_退出登录"), Qt::LeftButton);
  // No box appears because the texts left in the boxes are kept for the next login rather than
  // lost.
  EXPECT_TRUE(ui.boxes.empty());  // nothing is lost, so nothing to ask
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(w.isNull());

  MainWindow again(session);
  again.set_account(QStringLiteral("writer01"));
  auto* input = control<QTextEdit>(again, "超级编辑框1");
  // The history is restored in the background. Each poll waits for the history to be idle, then
  // checks the box, giving up after 5000 ms.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        session.history().wait_idle();
        return !input->toPlainText().isEmpty();
      },
      5000));
  EXPECT_EQ(input->toPlainText(), QStringLiteral("还没改写的文章"));
  EXPECT_EQ(control<QTextEdit>(again, "超级编辑框3")->toPlainText(), QStringLiteral("上一次的结果"));
}

TEST_F(SessionEndTest, LogOutWhileARewritingRunsAsksFirstAndCancelKeepsEverything) {
  FakeService service;
  // The fake service has its answer ready but holds it, so the rewriting stays running until
  // `release()`.
  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  service.hold();
  // Every service request is routed to the fake, which records what was sent.
  set_service_request([&service](const Text& url, const WebRequestParams& p) { return service(url, p); });
  QPointer<MainWindow> w = new MainWindow(session);
  join_window_flow(*w);
  w->show();
  int signalled = 0;
  QObject::connect(w, &MainWindow::logging_out, [&] { ++signalled; });
  control<QTextEdit>(*w, "超级编辑框1")->setPlainText(QStringLiteral("正在改写的文章"));
  QTest::mouseClick(control(*w, "按钮1"), Qt::LeftButton);
  // Log-out is tried only once the request has actually gone out, so the window counts as
  // mid-rewriting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 1; }, 5000));

  ui.answer = BoxAnswer::Cancel;
  QTest::mouseClick(control(*w, "按钮_退出登录"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text,
            QStringLiteral("改写还在进行中，退出登录后将收不到这次的结果。确定要退出登录吗？"));
  EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::OkCancel);
  // The question is owned by the main window, so it is modal to that window.
  EXPECT_EQ(ui.boxes[0].request.owner.data(), w.data());
  // Cancel leaves everything in place: no signal, the token kept, the watch timer running and the
  // window alive.
  EXPECT_EQ(signalled, 0);
  EXPECT_EQ(session.account().csrf_token, "tok");
  EXPECT_TRUE(w->findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(w.isNull());

  // With Ok, log-out proceeds exactly as it does when no rewriting is running.
  ui.answer = BoxAnswer::Ok;
  QTest::mouseClick(control(*w, "按钮_退出登录"), Qt::LeftButton);
  EXPECT_EQ(signalled, 1);
  expect_account_state_cleared();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  // The rewriting ends after its window is gone, without a trace of it.
  service.release();
  EXPECT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 5000));
  // The request hook is reset because it captures `service`, which is destroyed at the end of this
  // test.
  set_service_request({});
}

TEST_F(SessionEndTest, CtrlQAndTheCloseButtonEndTheProgram) {
  MainWindow w(session);
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Ctrl+Q is sent to the text box, yet it ends the program and types no "q". The shortcut is
  // therefore handled at window level.
  QTest::sendKeyEvent(QTest::Click, control<QTextEdit>(w, "超级编辑框1"), Qt::Key_Q, QString(), Qt::ControlModifier);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(control<QTextEdit>(w, "超级编辑框1")->toPlainText().isEmpty());
  // The close button in the bar also ends the program, with no confirmation, since nothing runs.
  QTest::mouseClick(control(w, "图形按钮3"), Qt::LeftButton);
  EXPECT_EQ(ends, 2);
}

TEST_F(MainWindowTest, MinimiseButtonMinimises) {
  MainWindow w(session);
  w.show();
  QTest::mouseClick(control(w, "图形按钮2"), Qt::LeftButton);
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}

// Without a keyword nothing is sent (each generation counts against the day's
// quota); a listed title is copied by a double click or from the context menu.
TEST_F(MainWindowTest, TitlesWantAKeywordAndAreCopiedByDoubleClickOrMenu) {
  MainWindow w(session);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Waits for any title workers already running to finish, so the zero checked after the click
  // reflects that click alone.
  ASSERT_TRUE(QTest::qWaitFor([] { return TitlesPanel::running_workers() == 0; }, 10000));
  auto* generate = control<QPushButton>(w, "按钮_生成标题");
  control<QLineEdit>(w, "编辑框_关键词3")->setText(QStringLiteral("  "));  // blanks are no keyword
  QTest::mouseClick(generate, Qt::LeftButton);
  EXPECT_EQ(TitlesPanel::running_workers(), 0);
  // Exactly one message is shown, and the button stays enabled because nothing was sent.
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("请至少输入一个关键词")});
  EXPECT_TRUE(generate->isEnabled());

  auto* list = control<QTreeWidget>(w, "超级列表框1");
  list->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("标题甲")}));
  list->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("标题乙")}));
  // The clipboard is cleared so that leftover content cannot satisfy the check.
  QGuiApplication::clipboard()->clear();
  const QRect second = list->visualItemRect(list->topLevelItem(1));
  // A double click is a press, a release and the double click on the same row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("标题乙"));

  // With this policy the context menu is built from the list's own actions, so triggering the
  // action stands in for choosing it from the menu.
  EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
  auto* copy = list->findChild<QAction*>(QStringLiteral("copy_title_action"));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(list->actions().contains(copy));
  EXPECT_EQ(copy->text(), QStringLiteral("复制标题"));
  // The menu action copies the current item's text, which here is the first row.
  list->setCurrentItem(list->topLevelItem(0));
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("标题甲"));
}

}  // namespace
}  // namespace rd::app
