// SPDX-License-Identifier: MIT
// While the GUI thread waits for a request: typing reaches the edit boxes, input
// that would start more work is dropped (the user's own request) or held back and
// delivered afterwards (a background request), the busy cursor shows, the control
// that started the request is disabled and gets its focus back; the start-up's
// update check says "正在检查更新…" when it keeps the user waiting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/login/registration.h"
#include "app/rewriting/rewriting.h"
#include "app/update/update_check.h"
#include "app/rewriting/titles_panel.h"
#include "fake_service.h"
#include "app_test_support.h"
#include "support/test_server.h"

namespace rd::app {
namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A window with one of each kind of control the rule tells apart.
struct Panel {
  QWidget window;
  QLineEdit* line = new QLineEdit(&window);
  QTextEdit* text = new QTextEdit(&window);
  QPushButton* button = new QPushButton(QStringLiteral("开始"), &window);
  QShortcut* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &window);
  int clicks = 0, returns = 0, shortcuts = 0, ctrl_enters = 0;

  Panel() {
    window.resize(400, 300);
    line->setGeometry(10, 10, 200, 24);
    text->setGeometry(10, 40, 200, 120);
    button->setGeometry(220, 10, 80, 24);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    QObject::connect(line, &QLineEdit::returnPressed, [this] { ++returns; });
    QObject::connect(shortcut, &QShortcut::activated, [this] { ++shortcuts; });
    text->installEventFilter(&counter);
    counter.on_ctrl_enter = [this] { ++ctrl_enters; };
    window.show();
    window.activateWindow();
  }

  // Counts the Ctrl+Enter presses that reach the box (an object's own filter runs
  // after the application's).
  struct Counter : QObject {
    std::function<void()> on_ctrl_enter;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return && (key->modifiers() & Qt::ControlModifier)) on_ctrl_enter();
      }
      return false;
    }
  } counter;
};

struct Seen {
  QString line, text;
  int clicks = -1, returns = -1, shortcuts = -1, ctrl_enters = -1;
  QString focus;
  bool busy_cursor = false;
};

// Runs a wait of `kind` for `wait_ms`; 40 ms into it the user types into both boxes,
// presses Enter in the line, Ctrl+Enter in the text, clicks the button, presses the
// shortcut and Tab. What the panel shows is read 80 ms into the wait and after it.
Seen during_wait(Panel& p, WaitKind kind, int wait_ms, Seen* after) {
  Seen seen;
  p.line->setFocus();
  QTimer::singleShot(40, [&] {
    QTest::keyClicks(p.line, QStringLiteral("ab"));
    QTest::keyClick(p.line, Qt::Key_Return);
    QTest::keyClicks(p.text, QStringLiteral("xy"));
    QTest::keyClick(p.text, Qt::Key_Return);
    QTest::sendKeyEvent(QTest::Click, p.text, Qt::Key_Return, QString(), Qt::ControlModifier);
    QTest::mouseClick(p.button, Qt::LeftButton);
    QTest::sendKeyEvent(QTest::Click, &p.window, Qt::Key_K, QString(), Qt::ControlModifier);
    p.line->setFocus();
    QTest::keyClick(p.line, Qt::Key_Tab);
  });
  QTimer::singleShot(80, [&] {
    seen = {p.line->text(),
            p.text->toPlainText(),
            p.clicks,
            p.returns,
            p.shortcuts,
            p.ctrl_enters,
            QApplication::focusWidget() ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                                        : QString(),
            QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor};
  });
  EXPECT_EQ(run_keeping_ui_alive(
                [wait_ms] {
                  sleep_ms(wait_ms);
                  return 7;
                },
                kind),
            7);
  QCoreApplication::processEvents();  // what was held back arrives
  *after = {p.line->text(), p.text->toPlainText(), p.clicks,  p.returns,
            p.shortcuts,    p.ctrl_enters,         QString(), QGuiApplication::overrideCursor() != nullptr};
  return seen;
}

TEST(WaitingGuiThread, TypingGoesThroughAndWhatStartsWorkIsDroppedOrHeldBack) {
  struct Case {
    WaitKind kind;
    const char* name;
    int later;  // what arrives after the wait of each held kind of input: 0 or 1
  } cases[] = {{WaitKind::UserRequest, "user request", 0}, {WaitKind::Background, "background", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.window));
    Seen after;
    const Seen seen = during_wait(p, c.kind, 250, &after);
    // During the wait: the typed keys are in the boxes (a plain Enter in the text is a
    // line break), Tab moved the focus, nothing else went through.
    EXPECT_EQ(seen.line, QStringLiteral("ab"));
    EXPECT_EQ(seen.text, QStringLiteral("xy\n"));
    EXPECT_EQ(seen.focus, QStringLiteral("QTextEdit"));
    EXPECT_EQ(seen.clicks, 0);
    EXPECT_EQ(seen.returns, 0);
    EXPECT_EQ(seen.shortcuts, 0);
    EXPECT_EQ(seen.ctrl_enters, 0);
    EXPECT_EQ(seen.busy_cursor, c.kind == WaitKind::UserRequest);  // a background wait this short shows none
    // After it: the user's request drops them, a background wait delivers them.
    EXPECT_EQ(after.line, QStringLiteral("ab"));
    EXPECT_EQ(after.clicks, c.later);
    EXPECT_EQ(after.returns, c.later);
    EXPECT_EQ(after.shortcuts, c.later);
    EXPECT_EQ(after.ctrl_enters, c.later);
    EXPECT_FALSE(after.busy_cursor);
  }
}

TEST(WaitingGuiThread, ALongBackgroundWaitShowsTheBusyCursorLate) {
  bool early = true, late = false;
  QTimer::singleShot(100, [&] { early = QGuiApplication::overrideCursor() != nullptr; });
  QTimer::singleShot(kBackgroundBusyCursorDelayMs + 150, [&] {
    late = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
  });
  run_keeping_ui_alive([] {
    sleep_ms(kBackgroundBusyCursorDelayMs + 300);
    return 0;
  });
  EXPECT_FALSE(early);
  EXPECT_TRUE(late);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(WaitingGuiThread, AModalBoxThatComesUpDuringTheWaitTakesItsClicks) {
  Panel p;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&p.window));
  // A worker's box shows while the user's request still waits; its button is clicked.
  int answer = -1;
  Qt::CursorShape cursor_over_box = Qt::BusyCursor;
  QTimer::singleShot(30, [&] {
    QTimer::singleShot(30, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      cursor_over_box =
          QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    answer = static_cast<int>(message_box({QStringLiteral("中途的消息"), QStringLiteral("信息：")}));
  });
  run_keeping_ui_alive(
      [] {
        sleep_ms(200);
        return 0;
      },
      WaitKind::UserRequest);
  QTest::qWait(20);
  EXPECT_EQ(answer, static_cast<int>(BoxAnswer::Ok));
  EXPECT_EQ(cursor_over_box, Qt::ArrowCursor);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(WaitingGuiThread, TheStartingControlIsDisabledAndGetsItsFocusBack) {
  struct Case {
    const char* name;
    bool focused_before;
    bool user_moves_focus;
    const char* focus_after;  // "button", "line" or "text"
  } cases[] = {
      {"focused, left alone", true, false, "button"},
      {"focused, user moved on", true, true, "text"},
      {"not focused", false, false, "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.window));
    (c.focused_before ? static_cast<QWidget*>(p.button) : p.line)->setFocus();
    bool disabled_during = false;
    {
      const DisabledWhileRunning busy(p.button);
      disabled_during = !p.button->isEnabled();
      if (c.user_moves_focus) p.text->setFocus();
    }
    EXPECT_TRUE(disabled_during);
    EXPECT_TRUE(p.button->isEnabled());
    QWidget* expected = QString::fromLatin1(c.focus_after) == QLatin1String("button") ? static_cast<QWidget*>(p.button)
                        : QString::fromLatin1(c.focus_after) == QLatin1String("text") ? static_cast<QWidget*>(p.text)
                                                                                      : p.line;
    EXPECT_EQ(QApplication::focusWidget(), expected);
  }
  // A control that was disabled stays so.
  Panel p;
  p.button->setEnabled(false);
  { const DisabledWhileRunning busy(p.button); }
  EXPECT_FALSE(p.button->isEnabled());
}

// The check-in against a site that answers after a while.
TEST(WaitingGuiThread, TheCheckInDisablesItsButtonWhileTheUserKeepsTyping) {
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  test::UiRecorder ui;
  test::TestServer site;
  ASSERT_TRUE(site.ok());
  site.handle("POST", "/zb_users/plugin/vorin_us/cmd.php", [](const httplib::Request&, httplib::Response& res) {
    sleep_ms(400);
    res.set_content(R"({"code":0,"msg":"\u7b7e\u5230\u6210\u529f"})", "text/html");
  });
  qputenv("REWRITE_DESK_SITE_ROOT", QByteArray::fromStdString(site.url("")));
  session.account().is_vip = false;
  MainWindow w(session);
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  auto* check_in = w.findChild<QWidget*>(QStringLiteral("图形按钮1"));
  auto* input = w.findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  auto* start = w.findChild<QPushButton*>(QStringLiteral("按钮1"));
  bool disabled = false, busy = false;
  QTimer::singleShot(150, [&] {
    disabled = !check_in->isEnabled();
    busy = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("draft"));
    // The empty-text message would show if this click went through.
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(check_in, Qt::LeftButton);
  });
  QTest::mouseClick(check_in, Qt::LeftButton);
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(busy);
  EXPECT_EQ(input->toPlainText(), QStringLiteral("draft"));
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("签到成功")});
  EXPECT_EQ(site.count(), 1u);
  EXPECT_TRUE(check_in->isEnabled());
  EXPECT_EQ(running_rewritings(), 0);
}

// Two presses of `button` queued before the program gets to either (a double click on
// a busy machine), handled in one pass of the event loop.
void press_twice_in_one_pass(QWidget* button) {
  const QPointF at = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(at);
  for (int i = 0; i < 2; ++i) {
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  }
  QCoreApplication::processEvents();
}

// Every button that sends (and may charge) takes one press per run, also when the
// second press is queued right behind the first and the run is over at once.
TEST(OnePressPerRun, TwoPressesInOnePassSendOneRequest) {
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  test::UiRecorder ui;
  test::TestServer site;
  ASSERT_TRUE(site.ok());
  site.handle("POST", "/zb_users/plugin/vorin_us/cmd.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"code":5,"msg":"账号或密码错误"})", "text/html");
  });
  site.handle("POST", "/Tools/ProseTitle/Prose", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"RData":["A"]})", "application/json");
  });
  const QByteArray host = QByteArray("127.0.0.1:") + QByteArray::number(site.port());
  qputenv("REWRITE_DESK_SITE_ROOT", QByteArray::fromStdString(site.url("")));
  qputenv("REWRITE_DESK_TITLE_HOST", host);
  qputenv("REWRITE_DESK_TITLE_ACCOUNT_HOST", host);
  qputenv("REWRITE_DESK_TITLE_ACCOUNT_NAME", "13800000000");
  qputenv("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", "abcdefgh12");
  FakeService service;
  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  set_service_request([&service](const Text& url, const WebRequestParams& p) { return service(url, p); });
  session.account().is_vip = false;
  const auto posts_to = [&site](const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : site.requests()) n += r.method == "POST" && r.path == path;
    return n;
  };
  const auto idle = [] {
    return QTest::qWaitFor(
        [] { return running_rewritings() == 0 && running_registrations() == 0 && TitlesPanel::running_workers() == 0; },
        10000);
  };

  {
    MainWindow w(session);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(idle());
    auto* input = w.findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));

    SCOPED_TRACE("一键智能辅助写作");
    input->setPlainText(QStringLiteral("原文"));
    press_twice_in_one_pass(w.findChild<QWidget*>(QStringLiteral("按钮1")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(service.sent().size(), 1u);

    // Two pieces: one run sends two requests.
    input->setPlainText(QString(1500, QChar(u'甲')) + QStringLiteral("。\n") + QString(1500, QChar(u'乙')));
    press_twice_in_one_pass(w.findChild<QWidget*>(QStringLiteral("piece_button")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(service.sent().size(), 3u) << "分段改写";

    w.findChild<QLineEdit*>(QStringLiteral("编辑框_关键词1"))->setText(QStringLiteral("旅游"));
    press_twice_in_one_pass(w.findChild<QWidget*>(QStringLiteral("按钮_生成标题")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(posts_to("/Tools/ProseTitle/Prose"), 1u) << "生成标题";

    press_twice_in_one_pass(w.findChild<QWidget*>(QStringLiteral("图形按钮1")));
    EXPECT_EQ(posts_to("/zb_users/plugin/vorin_us/cmd.php"), 1u) << "签到";
  }
  site.clear();
  {
    LoginWindow w(session);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.account_edit()->setText(QStringLiteral("someone"));
    w.password_edit()->setText(QStringLiteral("secret1"));
    w.captcha_edit()->setText(QStringLiteral("AB12"));
    press_twice_in_one_pass(w.login_button());
    EXPECT_EQ(posts_to("/zb_users/plugin/vorin_us/cmd.php"), 1u) << "登录";

    w.show_register_page();
    const char* fields[][2] = {
        {"编辑框4", "newbie"}, {"编辑框5", "secret1"}, {"编辑框6", "n@x.cn"}, {"编辑框7", "AB12"}};
    for (const auto& f : fields) w.findChild<QLineEdit*>(QString::fromUtf8(f[0]))->setText(QString::fromUtf8(f[1]));
    const std::size_t before = service.sent().size();
    press_twice_in_one_pass(w.findChild<QWidget*>(QStringLiteral("图形按钮4")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(service.sent().size(), before + 1) << "注册";
  }
  set_service_request({});
  for (const char* name : {"REWRITE_DESK_TITLE_HOST", "REWRITE_DESK_TITLE_ACCOUNT_HOST",
                           "REWRITE_DESK_TITLE_ACCOUNT_NAME", "REWRITE_DESK_TITLE_ACCOUNT_PASSWORD"})
    qunsetenv(name);
}

// The update check as the login window's creation runs it, with a connection test
// that takes its time.
class CheckingNoticeTest : public ::testing::Test {
 protected:
  // Runs the creation sequence; `seen` tells whether the notice was up 60 ms before
  // the connection test ended.
  bool notice_seen_while(int test_ms, int delay_ms, bool connected) {
    session.update_environment().checking_notice_delay_ms = delay_ms;
    session.update_environment().connection_test = [test_ms, connected] {
      sleep_ms(test_ms);
      return connected;
    };
    session.update_environment().end_program = [this] { ++ends; };
    bool seen = false;
    QTimer::singleShot(std::max(0, test_ms - 60), [&] { seen = notice_visible(); });
    ui.answer = BoxAnswer::Ok;
    auto* login = new LoginWindow(session);
    login->setAttribute(Qt::WA_DeleteOnClose, false);
    windows.push_back(login);
    login->run_creation_sequence();
    return seen;
  }
  static bool notice_visible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("update_check_notice") && w->isVisible()) return true;
    return false;
  }
  void TearDown() override { qDeleteAll(windows); }

  test::IsolatedSettings settings;

  app::Session& session = settings.session;
  test::UiRecorder ui;
  std::vector<QWidget*> windows;
  int ends = 0;
};

TEST_F(CheckingNoticeTest, ALongCheckSaysSoAndTheNoticeGoesWithTheCheck) {
  EXPECT_TRUE(notice_seen_while(400, 100, true));
  EXPECT_FALSE(notice_visible());
  EXPECT_TRUE(windows.back()->isVisible());  // the login window took its place
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(CheckingNoticeTest, AQuickCheckShowsNoNotice) {
  EXPECT_FALSE(notice_seen_while(150, 1000, true));
  EXPECT_FALSE(notice_visible());
}

TEST_F(CheckingNoticeTest, TheNoticeIsGoneBeforeTheNoConnectionMessage) {
  bool notice_with_box = true;
  test::UiRecorder own;
  own.answer = BoxAnswer::Ok;
  app::set_message_box_handler([&](const BoxRequest& r) {
    own.boxes.push_back({r, true});
    notice_with_box = notice_visible();
    return BoxAnswer::Ok;
  });
  EXPECT_TRUE(notice_seen_while(400, 100, false));
  ASSERT_EQ(own.texts(), std::vector<QString>{QStringLiteral("您未联网，暂时无法使用此服务。")});
  EXPECT_FALSE(notice_with_box);
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace rd::app
