// SPDX-License-Identifier: MIT
// Keyboard use of the three windows: where the focus starts, the Tab rings, Enter
// and Ctrl+Enter, the check boxes' captions, the names screen readers read, and
// pictures of both windows with the focus in sight.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <vector>

#include "app/session/session.h"
#include "app/login/login_window.h"
#include "app/main/main_window.h"
#include "app/ui/qt_text.h"
#include "app/login/registration.h"
#include "app/login/remembered_login.h"
#include "app/rewriting/rewriting.h"
#include "app/rewriting/titles_panel.h"
#include "app/update/update_window.h"
#include "app_test_support.h"
#include "fake_service.h"
#include "platform/ini_file.h"
#include "screenshot.h"
#include "skin/picture_box.h"
#include "skin/picture_button.h"
#include "web/text_helpers.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace rd::app {
namespace {

template <class W = QWidget>
W* control(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

QString name_of(const QWidget* w) { return w ? w->objectName() : QStringLiteral("(none)"); }

// Presses Tab (or Shift+Tab) `count` times where the focus is and lists where it went.
std::vector<QString> tab_through(QWidget& window, int count, bool backwards = false) {
  std::vector<QString> visited;
  for (int i = 0; i < count; ++i) {
    QWidget* focus = window.focusWidget();
    if (!focus) break;
    QTest::keyClick(focus, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    visited.push_back(name_of(window.focusWidget()));
  }
  return visited;
}

std::vector<QString> names(std::initializer_list<const char*> list) {
  std::vector<QString> out;
  for (const char* n : list) out.push_back(QString::fromUtf8(n));
  return out;
}

// A key with Ctrl: given its text, QTest does not look the key up in its table.
void ctrl_key(QWidget* widget, Qt::Key key) {
  QTest::sendKeyEvent(QTest::Click, widget, key, QString(), Qt::ControlModifier);
}

void activate(QWidget& window) {
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.account().is_vip = false;
    set_service_request([this](const Text& url, const WebRequestParams& p) { return service(url, p); });
  }
  void TearDown() override {
    service.release();
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return running_rewritings() == 0 && running_registrations() == 0 && TitlesPanel::running_workers() == 0; },
        15000));
    set_service_request({});
  }
  void remember_account(const char* account) {
    ASSERT_TRUE(ini_write(settings.config_path().toStdString(), "User", "username",
                          shift_text_bytes(gbk(account), kScrambleOffset, 1)));
  }

  test::IsolatedSettings settings;

  app::Session& session = settings.session;
  test::UiRecorder ui;
  FakeService service;
};

TEST_F(KeyboardTest, TheLoginWindowStartsWithTheFocusInTheFirstEmptyField) {
  {
    LoginWindow w(session);
    w.run_creation_sequence();
    EXPECT_EQ(name_of(w.focusWidget()), QStringLiteral("编辑框1"));
  }
  remember_account("writer01");
  LoginWindow w(session);
  w.run_creation_sequence();
  ASSERT_EQ(w.account_edit()->text(), QStringLiteral("writer01"));
  EXPECT_EQ(name_of(w.focusWidget()), QStringLiteral("编辑框2"));

  // Which field is first empty, on each page.
  struct Case {
    int page;
    const char* filled;  // the fields holding text, by their digit
    const char* first;
  } cases[] = {
      {0, "", "编辑框1"},    {0, "1", "编辑框2"},    {0, "12", "编辑框3"},  {0, "2", "编辑框1"},
      {0, "123", "编辑框3"}, {0, "13", "编辑框2"},   {1, "", "编辑框4"},    {1, "45", "编辑框6"},
      {1, "456", "编辑框7"}, {1, "4567", "编辑框7"}, {1, "567", "编辑框4"},
  };
  w.pages()->setCurrentIndex(0);
  for (const Case& c : cases) {
    for (int i = 1; i <= 7; ++i)
      control<QLineEdit>(w, QStringLiteral("编辑框%1").arg(i).toUtf8().constData())
          ->setText(QString::fromLatin1(c.filled).contains(QChar(u'0' + i)) ? QStringLiteral("x") : QString());
    w.pages()->setCurrentIndex(c.page);
    EXPECT_EQ(name_of(w.first_empty_field()), QString::fromUtf8(c.first)) << c.page << " " << c.filled;
  }
}

TEST_F(KeyboardTest, TabGoesRoundEachLoginPageAndTheKeyboardSwitchesPages) {
  LoginWindow w(session);
  w.run_creation_sequence();
  activate(w);
  ASSERT_EQ(name_of(QApplication::focusWidget()), QStringLiteral("编辑框1"));
  // The hidden tab bar and the tab control are out of the ring.
  EXPECT_EQ(w.pages()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(w.pages()->tabBar()->focusPolicy(), Qt::NoFocus);

  const auto login_ring = names({"编辑框2", "编辑框3", "选择框_记住账号", "选择框_记住密码", "图形按钮3", "编辑框1"});
  EXPECT_EQ(tab_through(w, 6), login_ring);
  EXPECT_EQ(tab_through(w, 6, true),
            names({"图形按钮3", "选择框_记住密码", "选择框_记住账号", "编辑框3", "编辑框2", "编辑框1"}));

  // Ctrl+PgDown opens the registration page with the focus in its first field.
  QTest::keyClick(w.focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
  ASSERT_EQ(w.pages()->currentIndex(), 1);
  EXPECT_EQ(name_of(w.focusWidget()), QStringLiteral("编辑框4"));
  EXPECT_EQ(tab_through(w, 5), names({"编辑框5", "编辑框6", "编辑框7", "图形按钮4", "编辑框4"}));

  // Ctrl+Tab goes back and forth; back on the login page the focus is in its first
  // empty field.
  w.account_edit()->setText(QStringLiteral("writer01"));
  QTest::keyClick(w.focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  ASSERT_EQ(w.pages()->currentIndex(), 0);
  EXPECT_EQ(name_of(w.focusWidget()), QStringLiteral("编辑框2"));
  QTest::keyClick(w.focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(w.pages()->currentIndex(), 1);
  QTest::keyClick(w.focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(w.pages()->currentIndex(), 0);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(KeyboardTest, TheCaptionsOfTheCheckBoxesToggleThemAndShowTheirFocus) {
  LoginWindow w(session);
  w.run_creation_sequence();
  activate(w);
  auto* account = w.remember_account_box();
  auto* password = w.remember_password_box();
  auto* account_caption = control<QLabel>(w, "透明标签1");
  auto* password_caption = control<QLabel>(w, "透明标签2");
  struct Case {
    bool account_before, password_before;
    QLabel* clicked;
    bool account_after, password_after;
  } cases[] = {
      {false, false, password_caption, true, true},  // the box's rule holds: both
      {true, true, account_caption, false, false},
      {false, false, account_caption, true, false},
      {true, true, password_caption, true, false},
  };
  for (const Case& c : cases) {
    account->setChecked(c.account_before);
    password->setChecked(c.password_before);
    QTest::mouseClick(c.clicked, Qt::LeftButton);
    EXPECT_EQ(account->isChecked(), c.account_after);
    EXPECT_EQ(password->isChecked(), c.password_after);
  }
  // A right click or a press dragged off the caption does nothing.
  password->setChecked(false);
  QTest::mouseClick(password_caption, Qt::RightButton);
  QTest::mousePress(password_caption, Qt::LeftButton);
  QTest::mouseRelease(password_caption, Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_FALSE(password->isChecked());

  // The caption of the focused box is marked; Space toggles the box.
  w.captcha_edit()->setFocus();
  QTest::keyClick(w.captcha_edit(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), account);
  EXPECT_TRUE(account_caption->property("focusCue").toBool());
  EXPECT_FALSE(password_caption->property("focusCue").toBool());
  EXPECT_NE(account_caption->palette().color(QPalette::WindowText),
            password_caption->palette().color(QPalette::WindowText));
  const bool before = account->isChecked();
  QTest::keyClick(account, Qt::Key_Space);
  EXPECT_NE(account->isChecked(), before);
  QTest::keyClick(account, Qt::Key_Tab);
  EXPECT_FALSE(account_caption->property("focusCue").toBool());
  EXPECT_TRUE(password_caption->property("focusCue").toBool());
}

TEST_F(KeyboardTest, EnterRegistersFromTheRegistrationCaptchaAndPressesFocusedPictureButtons) {
  service.answer(R"({"code":5,"msg":"x"})");
  LoginWindow w(session);
  w.run_creation_sequence();
  activate(w);
  w.show_register_page();
  for (int i = 4; i <= 6; ++i) {
    auto* edit = control<QLineEdit>(w, QStringLiteral("编辑框%1").arg(i).toUtf8().constData());
    edit->setText(QStringLiteral("abc%1").arg(i));
    QTest::keyClick(edit, Qt::Key_Return);  // Enter elsewhere on the page sends nothing
  }
  EXPECT_EQ(running_registrations(), 0);
  EXPECT_TRUE(service.sent().empty());
  auto* captcha = control<QLineEdit>(w, "编辑框7");
  captcha->setText(QStringLiteral("AB12"));
  QTest::keyClick(captcha, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 1; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 5000));

  // Enter (and Space) on the focused register button.
  auto* register_button = control<QAbstractButton>(w, "图形按钮4");
  register_button->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), register_button);
  QTest::keyClick(register_button, Qt::Key_Enter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 2; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 5000));
  QTest::keyClick(register_button, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 3; }, 5000));

  // Enter on the focused login button logs in (nothing listens: the network message).
  ASSERT_TRUE(QTest::qWaitFor([] { return running_registrations() == 0; }, 5000));
  w.show_login_page();
  ui.boxes.clear();
  w.login_button()->setFocus();
  QTest::keyClick(w.login_button(), Qt::Key_Return);
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("网络连接失败，请检查网络后重试。")});
}

TEST_F(KeyboardTest, TheMainWindowStartsInTheTextAndTabGoesThroughTheWorkInOrder) {
  MainWindow w(session);
  activate(w);
  ASSERT_EQ(name_of(QApplication::focusWidget()), QStringLiteral("超级编辑框1"));
  // The tools in sight under each box come after it (those shown only when they
  // apply are skipped); of the two title kinds, Tab stops at the chosen one, the arrow
  // keys choose.
  const auto ring = names({"open_file_button",
                           "history_button",
                           "按钮1",
                           "protected_words_button",
                           "compare_button",
                           "超级编辑框3",
                           "copy_result_button",
                           "save_result_button",
                           "编辑框_关键词1",
                           "编辑框_关键词2",
                           "编辑框_关键词3",
                           "编辑框_关键词4",
                           "编辑框_关键词5",
                           "编辑框_关键词6",
                           "单选框1",
                           "按钮_生成标题",
                           "超级列表框1",
                           "按钮_退出登录",
                           "图形按钮1",
                           "超级编辑框1"});
  EXPECT_EQ(tab_through(w, static_cast<int>(ring.size())), ring);
  // Tab in the multi-line boxes moves on; it is never typed into them.
  EXPECT_TRUE(control<QTextEdit>(w, "超级编辑框1")->toPlainText().isEmpty());
  EXPECT_TRUE(control<QTextEdit>(w, "超级编辑框3")->toPlainText().isEmpty());
  auto reversed = ring;
  std::reverse(reversed.begin(), reversed.end());
  reversed.erase(reversed.begin());
  reversed.push_back(QStringLiteral("超级编辑框1"));
  EXPECT_EQ(tab_through(w, static_cast<int>(reversed.size()), true), reversed);

  // A text over the limit brings 分段改写 into the ring, before 按钮1.
  control<QTextEdit>(w, "超级编辑框1")->setPlainText(QStringLiteral("字").repeated(2100));
  control(w, "超级编辑框1")->setFocus();
  EXPECT_EQ(tab_through(w, 4), names({"open_file_button", "history_button", "piece_button", "按钮1"}));

  auto* kind1 = control<QRadioButton>(w, "单选框1");
  auto* kind2 = control<QRadioButton>(w, "单选框2");
  kind1->setFocus();
  QTest::keyClick(kind1, Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), kind2);
  EXPECT_TRUE(kind2->isChecked());
  QTest::keyClick(kind2, Qt::Key_Tab);
  EXPECT_EQ(name_of(QApplication::focusWidget()), QStringLiteral("按钮_生成标题"));
}

TEST_F(KeyboardTest, CtrlEnterRewritesAndEnterInAKeywordBoxGeneratesTitles) {
  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  MainWindow w(session);
  activate(w);
  auto* input = control<QTextEdit>(w, "超级编辑框1");
  QTest::keyClicks(input, QStringLiteral("one"));
  QTest::keyClick(input, Qt::Key_Return);  // a plain Enter is a line break
  QTest::keyClicks(input, QStringLiteral("two"));
  EXPECT_EQ(input->toPlainText(), QStringLiteral("one\ntwo"));
  EXPECT_TRUE(service.sent().empty());
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    const std::size_t before = service.sent().size();
    ctrl_key(input, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == before + 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 5000));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("one\ntwo"));  // no line break typed
    EXPECT_EQ(control<QTextEdit>(w, "超级编辑框3")->toPlainText(), QStringLiteral("done"));
  }
  // Enter on the focused start button, as Space.
  auto* start = control<QPushButton>(w, "按钮1");
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 3; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 5000));

  // Enter in any keyword box starts a generation (the button is disabled while it runs).
  auto* generate = control<QPushButton>(w, "按钮_生成标题");
  for (int i = 1; i <= 6; ++i) {
    auto* keyword = control<QLineEdit>(w, QStringLiteral("编辑框_关键词%1").arg(i).toUtf8().constData());
    keyword->setText(QStringLiteral("旅游"));
    ASSERT_TRUE(generate->isEnabled());
    QTest::keyClick(keyword, Qt::Key_Return);
    EXPECT_FALSE(generate->isEnabled()) << i;
    ASSERT_TRUE(QTest::qWaitFor([&] { return generate->isEnabled(); }, 15000));
  }
}

TEST_F(KeyboardTest, AButtonPressedFromTheKeyboardHasTheFocusAgainWhenItsWorkIsDone) {
  service.answer(R"({"code":0,"msg":"ok","html":"done"})");
  service.hold();
  MainWindow w(session);
  activate(w);
  control<QTextEdit>(w, "超级编辑框1")->setPlainText(QStringLiteral("原文"));
  auto* start = control<QPushButton>(w, "按钮1");
  start->setFocus();
  QTest::keyClick(start, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.sent().size() == 1; }, 5000));
  EXPECT_FALSE(start->isEnabled());
  EXPECT_NE(QApplication::focusWidget(), start);  // a disabled button cannot hold it
  service.release();
  ASSERT_TRUE(QTest::qWaitFor([] { return running_rewritings() == 0; }, 5000));
  EXPECT_TRUE(start->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), start);
}

// Every control of the three windows has a name a screen reader can say: its own
// text or its purpose. Controls are the widgets the windows build (the parts
// Qt builds inside a tab control or a scroll area are theirs; the widget a scroll
// area scrolls and all in it are the window's).
void expect_every_control_named(QWidget& window, int at_least) {
  int controls = 0;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    bool inner = false;
    for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget()) {
      // What a scroll area scrolls is the window's own.
      const auto* scroll = qobject_cast<QScrollArea*>(p);
      const bool scrolled = scroll && scroll->widget() && (scroll->widget() == w || scroll->widget()->isAncestorOf(w));
      inner = inner || qobject_cast<QTabBar*>(p) || (qobject_cast<QAbstractScrollArea*>(p) && !scrolled);
    }
    if (inner || qobject_cast<QTabBar*>(w) || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (w->parentWidget() && qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()) && w->objectName().isEmpty())
      continue;  // the tab control's page stack
    ++controls;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(face, nullptr) << name_of(w).toStdString();
    EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
        << window.objectName().toStdString() << ": " << name_of(w).toStdString() << " (" << w->metaObject()->className()
        << ")";
  }
  EXPECT_GE(controls, at_least) << window.objectName().toStdString();
}

TEST_F(KeyboardTest, EveryControlHasAnAccessibleName) {
  LoginWindow login(session);
  login.run_creation_sequence();
  expect_every_control_named(login, 22);
  MainWindow main(session);
  expect_every_control_named(main, 37);
  session.update().update_info = gbk("版本号：【2.4】\r\n更新内容：【修正】\r\n下载地址：【http://127.0.0.1:9/new】");
  UpdateWindow update(session);
  expect_every_control_named(update, 8);
  // A few whose text is no name of theirs.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(login.account_edit())->text(QAccessible::Name),
            QStringLiteral("账号"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(control(main, "图形按钮1"))->text(QAccessible::Name),
            QStringLiteral("签到"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(control(main, "透明标签_字数统计"))->text(QAccessible::Name),
            QStringLiteral("原文字数"));
}

TEST_F(KeyboardTest, PicturesOfBothWindowsWithTheFocusInSight) {
  LoginWindow login(session);
  login.run_creation_sequence();
  activate(login);
  login.account_edit()->setText(QStringLiteral("writer01"));
  login.password_edit()->setFocus();
  // The focused field is underlined in the accent colour; the others are not.
  const auto underline = [](QLineEdit* edit) {
    const QImage image = edit->grab().toImage();
    return image.pixelColor(edit->width() / 2, edit->height() - 1);
  };
  EXPECT_EQ(underline(login.password_edit()), QColor(0xD2, 0x45, 0x2F));
  EXPECT_NE(underline(login.account_edit()), QColor(0xD2, 0x45, 0x2F));
  EXPECT_TRUE(test::save_screenshot(&login, QStringLiteral("focus_login_password")));

  // The focused picture button has a ring drawn over its picture.
  const QImage unfocused = login.login_button()->grab().toImage();
  login.login_button()->setFocus();
  const QImage focused = login.login_button()->grab().toImage();
  EXPECT_NE(focused, unfocused);
  EXPECT_EQ(focused.pixel(focused.width() / 2, focused.height() / 2),
            unfocused.pixel(unfocused.width() / 2, unfocused.height() / 2));
  EXPECT_TRUE(test::save_screenshot(&login, QStringLiteral("focus_login_button")));
  login.remember_password_box()->setFocus();
  EXPECT_TRUE(test::save_screenshot(&login, QStringLiteral("focus_login_checkbox")));

  MainWindow main(session);
  activate(main);
  control<QTextEdit>(main, "超级编辑框1")->setPlainText(QStringLiteral("我们在写作时总是希望文章更流畅。"));
  EXPECT_TRUE(test::save_screenshot(&main, QStringLiteral("focus_main_text")));
  control(main, "按钮1")->setFocus();
  EXPECT_TRUE(test::save_screenshot(&main, QStringLiteral("focus_main_start_button")));
  control(main, "单选框2")->setFocus();
  EXPECT_TRUE(test::save_screenshot(&main, QStringLiteral("focus_main_radio")));
  control(main, "按钮_退出登录")->setFocus();
  EXPECT_TRUE(test::save_screenshot(&main, QStringLiteral("focus_main_logout")));
}

}  // namespace
}  // namespace rd::app
