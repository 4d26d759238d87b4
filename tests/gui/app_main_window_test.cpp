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
#include <set>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app_test_support.h"
#include "screenshot.h"

namespace rd::app {
namespace {

template <class W = QWidget>
W* control(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_state().is_vip = false;
    account_state().vip_expiry.clear();
  }
  test::IsolatedSettings settings;
  test::UiRecorder ui;
};

TEST_F(MainWindowTest, ControlsSitWhereTheyBelongWithTheirTexts) {
  MainWindow w;
  EXPECT_EQ(w.size(), QSize(999, 760));
  EXPECT_EQ(w.pos(), QPoint(50, 50));
  // The product's name in the taskbar, as the login window and the menu entry show it.
  EXPECT_EQ(w.windowTitle(), QStringLiteral("智能洗稿助手 - Rewrite Desk"));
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
  for (const Place& p : places) {
    QWidget* c = control(w, p.name);
    if (!c) continue;
    EXPECT_EQ(c->geometry(), p.rect) << p.name;
    if (!p.text) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(c)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(c)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(c)) text = edit->text();
    EXPECT_EQ(text, QString::fromUtf8(p.text)) << p.name;
  }
  EXPECT_TRUE(control<QLabel>(w, "透明标签3")->text().startsWith(QStringLiteral("有任何疑问可联系客服QQ：")));
  EXPECT_GT(control<QLabel>(w, "透明标签3")->text().size(), QStringLiteral("有任何疑问可联系客服QQ：").size());
  // A title kind is chosen from the start (the service lists nothing without one).
  EXPECT_TRUE(control<QRadioButton>(w, "单选框1")->isChecked());
  EXPECT_FALSE(control<QRadioButton>(w, "单选框2")->isChecked());
}

TEST_F(MainWindowTest, RegisteredAccountShowsItsLevelAndNoExpiry) {
  account_state().vip_expiry = "2030-01-01";  // not shown for a registered account
  MainWindow w;
  w.set_account(QStringLiteral("regdemo"));
  w.show();
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户组")->text(), QStringLiteral("注册会员"));
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户名")->text(), QStringLiteral("regdemo"));
  EXPECT_FALSE(control<QLabel>(w, "透明标签_到期时间")->isVisible());
  test::save_screenshot(&w, QStringLiteral("main_window_registered"));
}

TEST_F(MainWindowTest, VipAccountShowsTheExpiryExactlyAsSent) {
  account_state().is_vip = true;
  account_state().vip_expiry = "2031-12-31 23:59:59";
  MainWindow w;
  w.set_account(QStringLiteral("vipdemo"));
  w.show();
  EXPECT_EQ(control<QLabel>(w, "透明标签_用户组")->text(), QStringLiteral("VIP会员"));
  auto* expiry = control<QLabel>(w, "透明标签_到期时间");
  EXPECT_TRUE(expiry->isVisible());
  EXPECT_EQ(expiry->text(), QStringLiteral("VIP会员到期时间：2031-12-31 23:59:59"));
  test::save_screenshot(&w, QStringLiteral("main_window_vip"));
}

TEST_F(MainWindowTest, TimersRunFromCreation) {
  MainWindow w;
  auto* watch = w.findChild<QTimer*>(QStringLiteral("时钟1"));
  auto* banner = w.findChild<QTimer*>(QStringLiteral("时钟2"));
  ASSERT_TRUE(watch && banner);
  EXPECT_TRUE(watch->isActive());
  EXPECT_EQ(watch->interval(), 60000);  // the first watch request comes one period after creation
  EXPECT_TRUE(banner->isActive());
  EXPECT_EQ(banner->interval(), 200);
}

TEST_F(MainWindowTest, BannerColourChanges) {
  MainWindow w;
  auto* banner = control<QLabel>(w, "透明标签2");
  std::set<QRgb> colours;
  for (int i = 0; i < 8; ++i) {
    w.change_banner_colour();
    colours.insert(banner->palette().color(QPalette::WindowText).rgb());
  }
  EXPECT_GE(colours.size(), 6u);
}

TEST_F(MainWindowTest, LogoAndBannerOpenTheSiteRoot) {
  qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
  MainWindow w;
  w.show();
  QTest::mouseClick(control(w, "图形按钮4"), Qt::LeftButton);
  QTest::mouseClick(control(w, "透明标签2"), Qt::LeftButton);
  QTest::mouseClick(control(w, "透明标签2"), Qt::RightButton);
  ASSERT_EQ(ui.opened.size(), 2u);
  EXPECT_EQ(ui.opened[0], QUrl(QStringLiteral("https://127.0.0.1:9")));
  EXPECT_EQ(ui.opened[1], QUrl(QStringLiteral("https://127.0.0.1:9")));
}

TEST_F(MainWindowTest, CheckInWithoutAnAnswerSaysTheNetworkFailed) {
  MainWindow w;
  w.show();
  QTest::mouseClick(control(w, "图形按钮1"), Qt::LeftButton);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text, QStringLiteral("网络连接失败，请检查网络后重试。"));
}

TEST_F(MainWindowTest, LoginWatchWithoutAnAnswerKeepsWatching) {
  MainWindow w;
  w.login_watch();  // nothing listens: no answer, no message, the program goes on
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(w.findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
}

TEST_F(MainWindowTest, MinimiseButtonMinimises) {
  MainWindow w;
  w.show();
  QTest::mouseClick(control(w, "图形按钮2"), Qt::LeftButton);
  EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}

}  // namespace
}  // namespace rd::app
