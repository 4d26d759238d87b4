// SPDX-License-Identifier: MIT
// Title suggestions in the real main window: against the demo server's title
// service (titles of each kind in order, quotes in a title, the two refusals, no
// kind chosen, a failed title login tried again, no answer and garbage, a click
// during a slow login and clicks during a generation), and against a stand-in
// title host for answers the demo server never gives (a refusal that also carries
// titles, characters outside code page 936).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "app/login/login.h"
#include "app/main/main_window.h"
#include "app/rewriting/titles_panel.h"
#include "app/service/service_answer.h"
#include "app_test_support.h"
#include "demo_server.h"
#include "platform/codepage.h"
#include "screenshot.h"
#include "support/gate.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

// Readable failure output for Qt strings (also inside QStringList).
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace rd::app {
namespace {

using test::control;
using test::DemoServer;

const QString kNotCollected = QStringLiteral("这些关键词暂时没有收录,可以尝试减少关键词的数量");
const QString kQuota = QStringLiteral("今日爆文标题生成接口可使用次数已消耗完毕");

// Lets the title workers finish (their message boxes and list updates reach this
// thread while it waits).
bool wait_for_title_workers(int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (TitlesPanel::running_workers() > 0 && timer.elapsed() < limit_ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return TitlesPanel::running_workers() == 0;
}

QStringList rows(QWidget& window) {
  QStringList out;
  auto* list = control<QTreeWidget>(window, "超级列表框1");
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
  return out;
}

// Neither radio button selected (the window starts with 单选框1; a user cannot
// clear both, a program can).
void clear_kind(QWidget& window) {
  for (const char* name : {"单选框1", "单选框2"}) {
    auto* radio = control<QRadioButton>(window, name);
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
  }
}

// Types the keywords (boxes 1 to 6 in order), picks the kind (0: leave the radio
// buttons as they are; -1: neither) and clicks 生成标题.
void click_generate(QWidget& window, const QStringList& keywords, int kind) {
  static const char* const boxes[] = {"编辑框_关键词1", "编辑框_关键词2", "编辑框_关键词3",
                                      "编辑框_关键词4", "编辑框_关键词5", "编辑框_关键词6"};
  for (int i = 0; i < 6; ++i)
    control<QLineEdit>(window, boxes[i])->setText(i < keywords.size() ? keywords[i] : QString());
  if (kind == 1) QTest::mouseClick(control(window, "单选框1"), Qt::LeftButton, {}, QPoint(8, 16));
  if (kind == 2) QTest::mouseClick(control(window, "单选框2"), Qt::LeftButton, {}, QPoint(8, 16));
  if (kind == -1) clear_kind(window);
  QTest::mouseClick(control(window, "按钮_生成标题"), Qt::LeftButton);
}

QStringList kind_one_titles(const QString& k) {
  return {QStringLiteral("关于%1，你必须知道的10件事").arg(k),
          QStringLiteral("%1新手入门指南：从零开始").arg(k),
          QStringLiteral("我用了三年%1，总结出这些经验").arg(k),
          QStringLiteral("%1的正确打开方式").arg(k),
          QStringLiteral("为什么越来越多的人开始关注%1？").arg(k),
          QStringLiteral("%1避坑指南：这些错误千万别犯").arg(k),
          QStringLiteral("一文读懂%1").arg(k),
          QStringLiteral("%1实用技巧大全").arg(k)};
}

QStringList kind_two_titles(const QString& k) {
  return {QStringLiteral("震惊！%1竟然还能这样").arg(k), QStringLiteral("看完这篇%1攻略，我后悔没早点知道").arg(k),
          QStringLiteral("%1圈里不会告诉你的秘密").arg(k)};
}

class TitlesWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(wait_for_title_workers());
    test::delete_windows<MainWindow>();
  }

  // The main window as the login leaves it; its creation starts the title login.
  MainWindow* open_main() {
    auto* w = new MainWindow(session);
    w->show();
    return w;
  }

  test::IsolatedSettings settings;

  app::Session& session = settings.session;
  test::UiRecorder ui;
};

class TitlesAgainstDemoServer : public TitlesWindow {
 protected:
  void SetUp() override {
    if (!DemoServer::available()) GTEST_SKIP() << "demo-server is not built yet (build/demo-server/demo-server)";
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
  }
  int titles_used_today() const {
    const QByteArray state = server.admin(QStringLiteral("/admin/state"), false);
    const qsizetype at = state.indexOf("\"used_today\":");
    return at < 0 ? -1 : state.mid(at + 13, 6).split(',').first().toInt();
  }

  DemoServer server;
};

TEST_F(TitlesAgainstDemoServer, TitlesOfEachKindAreListedInOrder) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_TRUE(title_service().cookies().starts_with(".ASPXAUTH=")) << title_service().cookies();

  click_generate(*main, {QStringLiteral("手机")}, 2);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(rows(*main), kind_two_titles(QStringLiteral("手机")));

  // Kind 1 gives more; the keywords are read from their boxes in order, and the
  // title holding double quotes is listed as the service meant it, quotes and all.
  click_generate(*main, {QStringLiteral("手机"), QString(), QString(), QStringLiteral("读书")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  QStringList expected = kind_one_titles(QStringLiteral("手机")) + kind_one_titles(QStringLiteral("读书"));
  expected << QStringLiteral("\"读书无用论\"真的对吗？") << QStringLiteral("手机和读书，到底哪个更重要？")
           << QStringLiteral("把手机和读书结合起来，效果出乎意料");
  EXPECT_EQ(rows(*main), expected);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(titles_used_today(), 2);
  test::save_screenshot(main, QStringLiteral("e2e_titles_listed"));
}

TEST_F(TitlesAgainstDemoServer, TheTwoRefusals) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  click_generate(*main, {QStringLiteral("手机")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(rows(*main).size(), 8);

  click_generate(*main, {QStringLiteral("火星"), QStringLiteral("木星")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(ui.texts(), std::vector<QString>{kNotCollected});
  EXPECT_EQ(ui.boxes[0].request.caption, QStringLiteral("信息："));
  EXPECT_EQ(ui.boxes[0].request.buttons, BoxButtons::Ok);
  EXPECT_TRUE(rows(*main).isEmpty());  // the click cleared the earlier titles
  test::save_screenshot(main, QStringLiteral("e2e_titles_not_collected"));

  server.admin(QStringLiteral("/admin/title-quota?exhausted=1"));
  click_generate(*main, {QStringLiteral("手机")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(ui.texts(), (std::vector<QString>{kNotCollected, kQuota}));
  EXPECT_EQ(ui.boxes[1].request.buttons, BoxButtons::Ok);
  EXPECT_TRUE(rows(*main).isEmpty());
}

TEST_F(TitlesAgainstDemoServer, WithNoKindTheServicesMessageShowsAndAFreshWindowHasOne) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  // Neither radio button selected: the service lists nothing and says why.
  click_generate(*main, {QStringLiteral("手机")}, -1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_TRUE(rows(*main).isEmpty());
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("请选择标题类型")});
  EXPECT_EQ(titles_used_today(), 0);
  // A fresh window starts with 单选框1: the click as it comes lists kind 1 titles.
  delete main;
  ui.boxes.clear();
  main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  click_generate(*main, {QStringLiteral("手机")}, 0);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(rows(*main), kind_one_titles(QStringLiteral("手机")));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(titles_used_today(), 1);
}

TEST_F(TitlesAgainstDemoServer, AFailedTitleLoginIsTriedAgainBeforeEachGeneration) {
  auto wrong = std::make_unique<test::ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", std::string("notThePass"));
  title_service().set_cookies("stale=1");
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(title_service().cookies(), "");
  // Still refused: the generation logs in again first, then shows what the service said.
  click_generate(*main, {QStringLiteral("手机")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_TRUE(rows(*main).isEmpty());
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("请先登录")});
  // Once the account works (here: the settings put right), the next click logs in and lists.
  wrong.reset();
  click_generate(*main, {QStringLiteral("手机")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_TRUE(title_service().cookies().starts_with(".ASPXAUTH=")) << title_service().cookies();
  EXPECT_EQ(rows(*main), kind_one_titles(QStringLiteral("手机")));
  EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(TitlesAgainstDemoServer, NoAnswerSaysTheNetworkFailed) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  click_generate(*main, {QStringLiteral("手机")}, 2);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(rows(*main).size(), 3);
  server.admin(QStringLiteral("/admin/fault?target=title&mode=close"));
  click_generate(*main, {QStringLiteral("手机")}, 2);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(ui.texts(), std::vector<QString>{network_failure_text()});
  EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::Information);
  EXPECT_TRUE(rows(*main).isEmpty());
  // An answer that is not JSON is no network failure, but it is not left unsaid.
  server.admin(QStringLiteral("/admin/fault?target=title&mode=garbage"));
  click_generate(*main, {QStringLiteral("手机")}, 2);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(ui.texts(), (std::vector<QString>{network_failure_text(), unrecognised_answer_text()}));
  EXPECT_TRUE(rows(*main).isEmpty());
}

// Every title exchange is slowed down. A click during the login waits for it: its
// request carries the cookie that only the login's answer creates, so it cannot
// have been sent before that answer came back. Further clicks during that
// generation find 生成标题 disabled and send nothing: one click, one use of the
// day's quota.
TEST_F(TitlesAgainstDemoServer, AClickDuringASlowLoginWaitsAndClicksDuringAGenerationSendNothing) {
  constexpr int kDelayMs = 800;
  server.admin(QStringLiteral("/admin/fault?target=title&mode=delay&delay_ms=%1").arg(kDelayMs));
  QElapsedTimer timer;
  timer.start();
  MainWindow* main = open_main();
  auto* button = control<QAbstractButton>(*main, "按钮_生成标题");
  click_generate(*main, {QStringLiteral("手机")}, 2);
  EXPECT_FALSE(button->isEnabled());
  click_generate(*main, {QStringLiteral("手机")}, 2);
  click_generate(*main, {QStringLiteral("读书")}, 2);
  EXPECT_EQ(TitlesPanel::running_workers(), 2);  // the login and one generation
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_GE(timer.elapsed(), 2 * kDelayMs - 50);
  EXPECT_EQ(rows(*main), kind_two_titles(QStringLiteral("手机")));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(titles_used_today(), 1);
  EXPECT_TRUE(button->isEnabled());
}

// A title host stand-in for answers the demo server never gives.
class TitlesAgainstStandIn : public TitlesWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.ok());
    // One exchange per connection: the client keeps no connection open that would
    // hold up the server's stop.
    host.server().set_keep_alive_max_count(1);
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    env.push_back(std::make_unique<test::ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_HOST", address));
    env.push_back(std::make_unique<test::ScopedEnv>("REWRITE_DESK_TITLE_HOST", address));
    env.push_back(std::make_unique<test::ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_NAME", std::string("13900000000")));
    env.push_back(std::make_unique<test::ScopedEnv>("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", std::string("standIn01")));
    host.handle("POST", "/Account/Login/LoginIn",
                [](const httplib::Request&, httplib::Response& res) { res.set_header("Set-Cookie", "sid=1; path=/"); });
  }
  void answer_with(const std::string& json) {
    host.handle("POST", "/Tools/ProseTitle/Prose", [json](const httplib::Request&, httplib::Response& res) {
      res.set_content(json, "application/json; charset=utf-8");
    });
  }

  test::TestServer host;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
};

TEST_F(TitlesAgainstStandIn, KindAndKeywordsComeFromTheControls) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  answer_with(R"({"RData":["A"]})");
  const QStringList keywords{QStringLiteral("手机"), QString(), QStringLiteral("a b"), QString(), QString(),
                             QStringLiteral("z")};
  const std::string fields =
      "&keys%5B%5D=%E6%89%8B%E6%9C%BA&keys%5B%5D=&keys%5B%5D=a+b&keys%5B%5D=&keys%5B%5D="
      "&keys%5B%5D=z";
  click_generate(*main, keywords, -1);  // neither radio button selected
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(host.last().body, "proseType=" + fields);
  click_generate(*main, keywords, 2);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(host.last().body, "proseType=2" + fields);
  click_generate(*main, keywords, 1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(host.last().body, "proseType=1" + fields);
  EXPECT_EQ(host.last().header("Cookie"), "sid=1");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(TitlesAgainstStandIn, RefusalsThatCarryTitles) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  // The box is closed before the titles it came with are listed.
  QStringList listed_while_box_open{QStringLiteral("not asked")};
  set_message_box_handler([&](const BoxRequest& r) {
    ui.boxes.push_back({r, true});
    listed_while_box_open = rows(*main);
    return BoxAnswer::Ok;
  });
  answer_with(R"({"Code":2,"Msg":"这些关键词暂时没有收录","RData":["甲","乙"]})");
  click_generate(*main, {QStringLiteral("x")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(ui.texts(), std::vector<QString>{kNotCollected});
  EXPECT_TRUE(listed_while_box_open.isEmpty());
  EXPECT_EQ(rows(*main), (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));

  // The quota wording anywhere in the answer lists nothing, whatever it carries.
  answer_with(R"({"Code":0,"Msg":"每日可使用次数","RData":["甲","乙"]})");
  click_generate(*main, {QStringLiteral("x")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  ASSERT_EQ(ui.texts(), (std::vector<QString>{kNotCollected, kQuota}));
  EXPECT_TRUE(rows(*main).isEmpty());
}

TEST_F(TitlesAgainstStandIn, KeywordsAndTitlesKeepCharactersOutsideCodePage936) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  answer_with(R"({"Code":0,"RData":["😀 한국 • © ™ 㐀","\ud83d\ude00\u00a9 \"引号\" a\/b"]})");
  click_generate(*main, {QStringLiteral("😀"), QStringLiteral("한•")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(host.last().body,
            "proseType=1&keys%5B%5D=%F0%9F%98%80&keys%5B%5D=%ED%95%9C%E2%80%A2&keys%5B%5D=&keys%5B%5D=&keys%5B%5D="
            "&keys%5B%5D=");
  EXPECT_EQ(rows(*main), (QStringList{QStringLiteral("😀 한국 • © ™ 㐀"), QStringLiteral("😀© \"引号\" a/b")}));
  EXPECT_TRUE(ui.boxes.empty());
  // Nothing listed: the service's own message, whatever its characters.
  answer_with(R"({"Code":5,"Msg":"\u6682\u505c\u670d\u52a1 \ud83d\ude00","RData":[]})");
  click_generate(*main, {QStringLiteral("x")}, 1);
  ASSERT_TRUE(wait_for_title_workers());
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("暂停服务 😀")});
  EXPECT_TRUE(rows(*main).isEmpty());
}

// The window goes away while its generation waits for the answer: the worker's
// list update finds no window and is dropped.
TEST_F(TitlesAgainstStandIn, AWindowClosedDuringAGenerationIsLeftAlone) {
  MainWindow* main = open_main();
  ASSERT_TRUE(wait_for_title_workers());
  auto hold = std::make_shared<test::Gate>();
  host.handle("POST", "/Tools/ProseTitle/Prose", [hold](const httplib::Request&, httplib::Response& res) {
    hold->wait();
    res.set_content(R"({"RData":["A"]})", "application/json");
  });
  click_generate(*main, {QStringLiteral("x")}, 1);
  ASSERT_EQ(TitlesPanel::running_workers(), 1);
  delete main;
  hold->open();
  EXPECT_TRUE(wait_for_title_workers());
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace
}  // namespace rd::app
