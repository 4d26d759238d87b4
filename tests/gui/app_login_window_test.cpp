// SPDX-License-Identifier: MIT
// The login window: controls, pages and tab pictures, the check-box rule, the
// remembered account and password, Enter in the captcha box only.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/login/credential_store.h"
#include "app/login/login.h"
#include "app/login/login_window.h"
#include "app/ui/qt_text.h"
#include "app/login/remembered_login.h"
#include "platform/ini_file.h"
#include "screenshot.h"
#include "skin/picture_button.h"
#include "app_test_support.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

using test::IsolatedSettings;
using test::UiRecorder;

// Looks a child up by its UTF-8 object name and cast type; when none matches, it records a
// non-fatal failure naming the control and returns nullptr, so the test goes on and reports every
// missing control rather than stopping at the first.
template <class W = QWidget>
W* control(QWidget& window, const char* name) {
  W* w = window.findChild<W*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// The hint attached by the edit-hint module.
QString hint_of(QWidget& window, const char* name) {
  // The hint is a dynamic property on the edit; an unset property converts to an empty QString, so
  // a missing hint shows up as a mismatch against the expected text rather than as an error.
  return control(window, name)->property("Kavrel_Edit_WindowText").toString();
}

// A null first picture never matches, so two missing pictures can't pass as the same; the pixels
// are compared through QImage because QPixmap has no equality operator.
bool same_picture(const QPixmap& a, const QPixmap& b) { return !a.isNull() && a.toImage() == b.toImage(); }

// Members are built in declaration order, so `settings` exists before `session` is bound to its
// session; `ui` records the message boxes the window would show.
class LoginWindowTest : public ::testing::Test {
 protected:
  IsolatedSettings settings;
  app::Session& session = settings.session;
  UiRecorder ui;
};

TEST_F(LoginWindowTest, ControlsSitWhereTheyBelongWithTheirTexts) {
  LoginWindow w(session);
  EXPECT_FALSE(w.isVisible());  // created hidden
  // Size, position and flags are checked before any creation sequence runs, so they come from the
  // constructor alone.
  EXPECT_EQ(w.size(), QSize(300, 469));
  EXPECT_EQ(w.pos(), QPoint(50, 50));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  struct Place {
    const char* name;
    QRect rect;
  } places[] = {
      {"图片框2", {0, 0, 300, 472}},           {"图形按钮12", {263, 0, 36, 21}},
      {"图形按钮1", {50, 106, 100, 28}},       {"图形按钮2", {150, 106, 100, 28}},
      {"高级选择夹1", {14, 142, 274, 293}},    {"图片框3", {0, 0, 274, 293}},
      {"编辑框1", {41, 55, 192, 24}},          {"编辑框2", {41, 104, 192, 24}},
      {"编辑框3", {41, 160, 87, 24}},          {"图片框1", {160, 152, 96, 32}},
      {"选择框_记住账号", {24, 194, 14, 14}},  {"透明标签1", {42, 192, 48, 16}},
      {"选择框_记住密码", {115, 194, 14, 14}}, {"透明标签2", {132, 192, 48, 16}},
      {"图形按钮3", {136, 216, 131, 40}},      {"图片框4", {0, 0, 274, 293}},
      {"编辑框4", {50, 50, 190, 28}},          {"编辑框5", {49, 94, 190, 28}},
      {"编辑框6", {48, 138, 190, 28}},         {"编辑框7", {48, 178, 98, 28}},
      {"图片框5", {155, 180, 96, 32}},         {"图形按钮4", {136, 237, 131, 40}},
  };
  // A missing control is already reported by control(); skipping its geometry keeps the loop from
  // dereferencing nullptr.
  for (const Place& p : places) {
    QWidget* c = control(w, p.name);
    if (c) {
      EXPECT_EQ(c->geometry(), p.rect) << p.name;
    }
  }
  EXPECT_EQ(control<QLabel>(w, "透明标签1")->text(), QStringLiteral("记住账号"));
  EXPECT_EQ(control<QLabel>(w, "透明标签2")->text(), QStringLiteral("记住密码"));
  auto* tabs = control<QTabWidget>(w, "高级选择夹1");
  EXPECT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("1"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("2"));
  EXPECT_EQ(control<QLineEdit>(w, "编辑框2")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(control<QLineEdit>(w, "编辑框5")->echoMode(), QLineEdit::Password);
}

TEST_F(LoginWindowTest, EveryTextIsInTheWindowsFont) {
  LoginWindow w(session);
  w.run_creation_sequence();
  // Fields 14 px, check-box captions 12 px, the rest the window's 13 px: all in the
  // window's family, on both pages (not the default font, whose fallback would draw
  // the Chinese texts in other glyph forms).
  const std::string family = "Noto Sans CJK SC";
  EXPECT_EQ(w.font().family().toStdString(), family);
  int checked = 0;
  // Only labels, line edits and buttons are checked; other children, such as picture boxes and the
  // tab widget, carry no text of their own.
  for (QWidget* c : w.findChildren<QWidget*>()) {
    if (!qobject_cast<QLabel*>(c) && !qobject_cast<QLineEdit*>(c) && !qobject_cast<QAbstractButton*>(c)) continue;
    const QString name = c->objectName();
    EXPECT_EQ(c->font().family().toStdString(), family) << name.toStdString();
    // Edits are 14 px, children named from 透明标签 are 12 px, every other checked child is 13 px:
    // 编辑框3 gives 14, 透明标签1 gives 12, 图形按钮3 gives 13.
    const int size = qobject_cast<QLineEdit*>(c) ? 14 : name.startsWith(QStringLiteral("透明标签")) ? 12 : 13;
    EXPECT_EQ(c->font().pixelSize(), size) << name.toStdString();
    ++checked;
  }
  // A lower bound, so extra text children do not fail the test, while a filter that matched too
  // few children would.
  EXPECT_GE(checked, 16);  // 7 fields, 2 captions, 2 check boxes, 5 picture buttons
  // A caption restyled to show its box's focus keeps the font.
  auto* box = control<QCheckBox>(w, "选择框_记住账号");
  auto* caption = control<QLabel>(w, "透明标签1");
  // The window is activated and pending events processed so the focus change reaches the caption;
  // the cue is compared with hasFocus() rather than true, since focus may be refused without an
  // active window.
  w.activateWindow();
  box->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  EXPECT_EQ(caption->property("focusCue").toBool(), box->hasFocus());
  EXPECT_EQ(caption->font().family().toStdString(), family);
  EXPECT_EQ(caption->font().pixelSize(), 12);
}

TEST_F(LoginWindowTest, CreationShowsTheWindowWithTheLoginHints) {
  LoginWindow w(session);
  w.run_creation_sequence();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(control<QTabWidget>(w, "高级选择夹1")->currentIndex(), 0);
  EXPECT_EQ(hint_of(w, "编辑框1"), QStringLiteral("请输入账号"));
  EXPECT_EQ(hint_of(w, "编辑框2"), QStringLiteral("请输入密码"));
  EXPECT_EQ(hint_of(w, "编辑框3"), QStringLiteral("请输入验证码"));
  EXPECT_EQ(control(w, "编辑框1")->property("Kavrel_Edit_TextColor").toUInt(), 0x808080u);  // grey 128,128,128
  EXPECT_TRUE(ui.boxes.empty());  // a captcha that cannot load is no message
  test::save_screenshot(&w, QStringLiteral("login_window_login_page"));
}

TEST_F(LoginWindowTest, TabButtonsSwitchPagesAndTheirPictures) {
  LoginWindow w(session);
  w.run_creation_sequence();
  auto* tabs = control<QTabWidget>(w, "高级选择夹1");
  auto* login_tab = control<skin::PictureButton>(w, "图形按钮1");
  auto* register_tab = control<skin::PictureButton>(w, "图形按钮2");
  // On a page, its own tab button shows that tab's selected picture and the other button shows its
  // disabled picture.
  auto expect_page = [&](int page) {
    EXPECT_EQ(tabs->currentIndex(), page);
    EXPECT_TRUE(same_picture(login_tab->normal_picture(),
                             page == 0 ? w.login_tab_selected_picture() : login_tab->disabled_picture()));
    EXPECT_TRUE(same_picture(register_tab->normal_picture(),
                             page == 1 ? w.register_tab_selected_picture() : register_tab->disabled_picture()));
  };
  expect_page(0);
  // Without this, expect_page could pass with selected and disabled pictures that are the same
  // image.
  EXPECT_FALSE(same_picture(w.login_tab_selected_picture(), login_tab->disabled_picture()));
  QTest::mouseClick(register_tab, Qt::LeftButton);
  expect_page(1);
  EXPECT_EQ(hint_of(w, "编辑框4"), QStringLiteral("请输入账号"));
  EXPECT_EQ(hint_of(w, "编辑框5"), QStringLiteral("请输入密码"));
  EXPECT_EQ(hint_of(w, "编辑框6"), QStringLiteral("请输入邮箱"));
  EXPECT_EQ(hint_of(w, "编辑框7"), QStringLiteral("请输入验证码"));
  test::save_screenshot(&w, QStringLiteral("login_window_register_page"));
  QTest::mouseClick(register_tab, Qt::LeftButton);  // again: stays on the page
  expect_page(1);
  QTest::mouseClick(login_tab, Qt::LeftButton);
  expect_page(0);
}

// Rows set both boxes directly, then make one click; the last row only holds if setting them to
// (unchecked, checked) sticks until the click, so the rule reacts to clicks, not to state changes.
TEST_F(LoginWindowTest, RememberingThePasswordImpliesRememberingTheAccount) {
  LoginWindow w(session);
  auto* account = control<QCheckBox>(w, "选择框_记住账号");
  auto* password = control<QCheckBox>(w, "选择框_记住密码");
  w.show();
  struct Case {
    bool account_before, password_before;
    QCheckBox* clicked;
    bool account_after, password_after;
  } cases[] = {
      {false, false, password, true, true},  // checking the password checks both
      {true, true, account, false, false},   // clearing the account clears both
      {false, false, account, true, false},  // the account alone
      {true, false, password, true, true},
      {true, true, password, true, false},  // clearing the password keeps the account
      {false, true, account, true, true},   // the state stored settings can leave
  };
  for (const Case& c : cases) {
    account->setChecked(c.account_before);
    password->setChecked(c.password_before);
    // (7, 7) is the middle of the 14 by 14 box, so the click lands on the box itself.
    QTest::mouseClick(c.clicked, Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_EQ(account->isChecked(), c.account_after);
    EXPECT_EQ(password->isChecked(), c.password_after);
  }
}

TEST_F(LoginWindowTest, EnterStartsTheLoginFromTheCaptchaBoxOnly) {
  LoginWindow w(session);
  w.run_creation_sequence();
  // Return and keypad Enter are both tried in the account and password boxes; with the captcha
  // still empty neither starts a login, so no box may appear.
  for (const char* name : {"编辑框1", "编辑框2"}) {
    auto* edit = control<QLineEdit>(w, name);
    edit->setText(QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
  }
  EXPECT_TRUE(ui.boxes.empty());
  // keyClicks types one key at a time, showing that only Return and Enter are taken over in the
  // captcha box.
  auto* captcha = control<QLineEdit>(w, "编辑框3");
  QTest::keyClicks(captcha, QStringLiteral("ab"));
  EXPECT_EQ(captcha->text(), QStringLiteral("ab"));  // other keys go on normally
  QTest::keyClick(captcha, Qt::Key_Return);
  // The login ran: with nothing listening, request 1 gets no answer.
  ASSERT_EQ(ui.boxes.size(), 1u);
  // The settings point at a site root where nothing listens, so this network failure box is the
  // sign the login request went out.
  EXPECT_EQ(ui.boxes[0].request.text, QStringLiteral("网络连接失败，请检查网络后重试。"));
  EXPECT_EQ(ui.boxes[0].request.caption, QStringLiteral("信息："));
  EXPECT_EQ(ui.boxes[0].request.icon, BoxIcon::Information);
  EXPECT_TRUE(w.isVisible());  // the login window stays
  // Keypad Enter starts a second attempt, which fails the same way and adds a second box.
  QTest::keyClick(captcha, Qt::Key_Enter);
  EXPECT_EQ(ui.boxes.size(), 2u);
}

// Enter goes on from field to field; from the password box it logs in once all three
// are filled.
TEST_F(LoginWindowTest, EnterMovesOnFromFieldToFieldAndLogsInWhenAllAreFilled) {
  LoginWindow w(session);
  w.run_creation_sequence();
  // Cleared so that any remembered values filled in by the creation sequence do not change the
  // path Enter takes.
  w.account_edit()->clear();
  w.password_edit()->clear();
  w.account_edit()->setFocus();
  QTest::keyClicks(w.account_edit(), QStringLiteral("alice"));
  QTest::keyClick(w.account_edit(), Qt::Key_Return);
  EXPECT_EQ(w.focusWidget(), w.password_edit());
  QTest::keyClicks(w.password_edit(), QStringLiteral("pw"));
  QTest::keyClick(w.password_edit(), Qt::Key_Return);
  EXPECT_EQ(w.focusWidget(), w.captcha_edit());
  EXPECT_TRUE(ui.boxes.empty());
  QTest::keyClicks(w.captcha_edit(), QStringLiteral("ab"));
  // With all three fields filled, Enter in the password box now logs in instead of moving focus
  // on.
  w.password_edit()->setFocus();
  QTest::keyClick(w.password_edit(), Qt::Key_Return);
  // The login ran: with nothing listening, its first request gets no answer.
  EXPECT_EQ(ui.texts(), std::vector<QString>{QStringLiteral("网络连接失败，请检查网络后重试。")});
}

// The scrambled settings values, and what the creation sequence makes of them.
class RememberedLoginTest : public LoginWindowTest {
 protected:
  // store_ records whether the credential store answers; tests that need it skip when it doesn't.
  void SetUp() override {
    store_ = test::credential_store_reachable();
    reset_store_notice();
  }
  // Writes the value scrambled, under the User section, as the program stores it; a failed ASSERT
  // here only returns from this helper, and the calling test still continues.
  void write_ini(const Text& key, const Text& plain) {
    ASSERT_TRUE(
        ini_write(settings.config_path().toStdString(), "User", key, shift_text_bytes(plain, kScrambleOffset, 1)));
  }
  bool store_ = false;
};

// For every text byte from 0x20 to 0xFE except 0x7F, the shifted byte, taken mod 256, must not be
// NUL, CR, LF, blank or tab, so a scrambled value stays on one INI line and nothing trims it.
TEST_F(RememberedLoginTest, TheOffsetKeepsEveryTextByteAwayFromLineBreaksBlanksAndNul) {
  for (int b = 0x20; b <= 0xFE; ++b) {
    if (b == 0x7F) continue;
    const int shifted = (b + kScrambleOffset) % 256;
    EXPECT_TRUE(shifted != 0x00 && shifted != 0x0D && shifted != 0x0A && shifted != 0x20 && shifted != 0x09)
        << "byte " << b;
  }
  // An account of Chinese characters and digits, through the file and back.
  const Text account = gbk("张伟2024王芳") + " a=b;c";
  write_ini("username", account);
  EXPECT_EQ(read_remembered_login().account, account);
}

TEST_F(RememberedLoginTest, EachCombinationOfStoredAccountAndPassword) {
  if (!store_) GTEST_SKIP() << "no Secret Service reachable (scripts/test starts one)";
  struct Case {
    const char* account;
    const char* password;
  } cases[] = {{"", ""}, {"用户01", ""}, {"", "pw&1"}, {"用户01", "pw&1"}};
  for (const Case& c : cases) {
    write_ini("username", gbk(c.account));
    // Any result but Unavailable is accepted, since storing an empty password need not report Ok.
    ASSERT_NE(write_stored_password(QString::fromUtf8(c.password)), StoreResult::Unavailable);
    LoginWindow w(session);
    w.run_creation_sequence();
    EXPECT_EQ(w.account_edit()->text(), QString::fromUtf8(c.account));
    EXPECT_EQ(w.password_edit()->text(), QString::fromUtf8(c.password));
    // `*c.account != 0` is true for a non-empty name: each box is checked exactly when its value
    // was stored.
    EXPECT_EQ(w.remember_account_box()->isChecked(), *c.account != 0) << c.account << "/" << c.password;
    EXPECT_EQ(w.remember_password_box()->isChecked(), *c.password != 0) << c.account << "/" << c.password;
    if (*c.account && *c.password) test::save_screenshot(&w, QStringLiteral("login_window_remembered"));
  }
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(RememberedLoginTest, APasswordInAnOlderFileMovesIntoTheStore) {
  if (!store_) GTEST_SKIP() << "no Secret Service reachable (scripts/test starts one)";
  // A file with the password under "pass" is what the creation sequence moves into the store.
  write_ini("username", "old");
  write_ini("pass", "secret 1");
  LoginWindow w(session);
  w.run_creation_sequence();
  EXPECT_EQ(w.password_edit()->text(), QStringLiteral("secret 1"));
  EXPECT_TRUE(w.remember_password_box()->isChecked());
  // After the move the password key is empty while the account key keeps its scrambled value
  // unchanged.
  EXPECT_EQ(ini_read(settings.config_path().toStdString(), "User", "pass"), "");
  EXPECT_EQ(ini_read(settings.config_path().toStdString(), "User", "username"),
            shift_text_bytes("old", kScrambleOffset, 1));
  QString stored;
  EXPECT_EQ(read_stored_password(stored), StoreResult::Ok);
  EXPECT_EQ(stored, QStringLiteral("secret 1"));
}

TEST_F(RememberedLoginTest, WritingKeepsThePasswordOutOfTheFile) {
  if (!store_) GTEST_SKIP() << "no Secret Service reachable (scripts/test starts one)";
  // The arguments are account, remember account, password, remember password; with both flags set
  // the file gets only the scrambled account and the password goes to the store.
  write_remembered_login(gbk("账号9"), true, "p@ss", true);
  const Text path = settings.config_path().toStdString();
  EXPECT_EQ(ini_read(path, "User", "username"), shift_text_bytes(gbk("账号9"), kScrambleOffset, 1));
  EXPECT_EQ(ini_read(path, "User", "pass"), "");
  RememberedLogin r = read_remembered_login();
  EXPECT_EQ(r.account, gbk("账号9"));
  EXPECT_EQ(r.password, QStringLiteral("p@ss"));
  // Password only: the account key is written empty.
  write_remembered_login(gbk("账号9"), false, "p@ss", true);
  r = read_remembered_login();
  EXPECT_EQ(r.account, "");
  EXPECT_EQ(r.password, QStringLiteral("p@ss"));
  // With neither flag set the stored password is gone as well.
  write_remembered_login(gbk("账号9"), false, "p@ss", false);
  r = read_remembered_login();
  EXPECT_TRUE(r.password.isEmpty());
  EXPECT_TRUE(ui.boxes.empty());
}

// A remembered password is its account's: another account name empties the box,
// the remembered name brings it back, and a password the user typed stays.
TEST_F(RememberedLoginTest, ARememberedPasswordBelongsToItsAccount) {
  if (!store_) GTEST_SKIP() << "no Secret Service reachable (scripts/test starts one)";
  write_ini("username", "alice");
  ASSERT_EQ(write_stored_password(QStringLiteral("pw-alice")), StoreResult::Ok);
  LoginWindow w(session);
  w.run_creation_sequence();
  ASSERT_EQ(w.password_edit()->text(), QStringLiteral("pw-alice"));
  // selectAll then keyClicks replaces the name one key at a time; the password empties as soon as
  // the name differs from the remembered one.
  w.account_edit()->setFocus();
  w.account_edit()->selectAll();
  QTest::keyClicks(w.account_edit(), QStringLiteral("bob"));
  EXPECT_TRUE(w.password_edit()->text().isEmpty());
  w.account_edit()->selectAll();
  // Typing "alice" again passes through "a", "al" and so on; the remembered password returns once
  // the whole name matches.
  QTest::keyClicks(w.account_edit(), QStringLiteral("alice"));
  EXPECT_EQ(w.password_edit()->text(), QStringLiteral("pw-alice"));
  // A password the user typed is not the remembered one, so changing the account to "carol" leaves
  // it as it is.
  w.password_edit()->clear();
  QTest::keyClicks(w.password_edit(), QStringLiteral("mine"));
  w.account_edit()->selectAll();
  QTest::keyClicks(w.account_edit(), QStringLiteral("carol"));
  EXPECT_EQ(w.password_edit()->text(), QStringLiteral("mine"));
}

}  // namespace
}  // namespace rd::app
