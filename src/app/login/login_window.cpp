// SPDX-License-Identifier: MIT
#include "app/login/login_window.h"

#include <QAccessible>
#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>

#include "app/session/session.h"
#include "app/login/credential_store.h"
#include "app/ui/keep_painting.h"
#include "app/login/login.h"
#include "app/ui/qt_text.h"
#include "app/login/registration.h"
#include "app/login/remembered_login.h"
#include "app/session/shutdown.h"
#include "app/ui/window_look.h"
#include "app/update/update_check.h"
#include "platform/settings.h"
#include "skin/edit_hint.h"
#include "skin/screen_fit.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

const char kCaptchaPath[] = "/zb_users/plugin/vorin_us/function/yanzhengcode.php";

template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

QLineEdit* field(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& purpose) {
  auto* edit = place(new QLineEdit(parent), name, x, y, w, h);
  edit->setProperty("skinField", true);
  edit->setFrame(false);
  edit->setAccessibleName(purpose);
  return edit;
}

const QString kCaptchaTip = QStringLiteral("看不清？点击图片换一张（F5）");

// The caption beside a check box works as the box's own text: a click on it toggles
// the box (with the box's click rules), and it shows the box's keyboard focus,
// which the 14-pixel box itself has no room to show.
class CheckBoxCaption final : public QObject {
 public:
  CheckBoxCaption(QCheckBox* box, QLabel* caption) : QObject(caption), box_(box), caption_(caption) {
    caption->installEventFilter(this);
    box->installEventFilter(this);
    caption->setCursor(Qt::PointingHandCursor);
    caption->setProperty("focusCue", false);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == caption_ && event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && caption_->rect().contains(mouse->position().toPoint()) &&
          box_->isEnabled()) {
        box_->setFocus(Qt::MouseFocusReason);
        box_->click();
        return true;
      }
    } else if (watched == box_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
      caption_->setProperty("focusCue", event->type() == QEvent::FocusIn);
      caption_->style()->unpolish(caption_);
      caption_->style()->polish(caption_);
    }
    return false;
  }

 private:
  QCheckBox* box_;
  QLabel* caption_;
};

}  // namespace

LoginWindow::LoginWindow(Session& session, QWidget* parent) : SkinWindow(300, 469, parent), session_(session) {
  skin::init_artwork();
  setObjectName(QStringLiteral("login_window"));
  setWindowTitle(QString());
  setAttribute(Qt::WA_DeleteOnClose);
  build();
  // The captions name the family themselves: restyled for the focus cue, a label
  // would otherwise take the default font's.
  apply_window_look(
      this, QStringLiteral(
                "QLabel[skinCaption=\"true\"] { font-family: \"Noto Sans CJK SC\"; color: #5C626B; font-size: 12px;"
                "  background: transparent; }"
                "QLabel[skinCaption=\"true\"][focusCue=\"true\"] { color: #D2452F; text-decoration: underline; }"));
  dress();
  move(50, 50);
  // On a screen too small for that place (a high scale factor), it moves in so the
  // footer is not cut.
  skin::keep_on_screen(this);
}

void LoginWindow::build() {
  background_ = place(new skin::PictureBox(this), "图片框2", 0, 0, 300, 472);
  add_drag_handle(background_);

  close_button_ = place(new skin::PictureButton(background_), "图形按钮12", 263, 0, 36, 21);
  close_button_->setAccessibleName(QStringLiteral("关闭"));
  connect(close_button_, &QAbstractButton::clicked, this, [] { end_program(); });

  login_tab_ = place(new skin::PictureButton(this), "图形按钮1", 50, 106, 100, 28);
  register_tab_ = place(new skin::PictureButton(this), "图形按钮2", 150, 106, 100, 28);
  login_tab_->setAccessibleName(QStringLiteral("账号登录"));
  register_tab_->setAccessibleName(QStringLiteral("注册账号"));
  login_tab_->setToolTip(QStringLiteral("账号登录（Ctrl+PgUp）"));
  register_tab_->setToolTip(QStringLiteral("注册账号（Ctrl+PgDown）"));
  connect(login_tab_, &QAbstractButton::clicked, this, &LoginWindow::show_login_page);
  connect(register_tab_, &QAbstractButton::clicked, this, &LoginWindow::show_register_page);

  tabs_ = place(new QTabWidget(this), "高级选择夹1", 14, 142, 274, 293);
  tabs_->setDocumentMode(true);
  tabs_->tabBar()->hide();  // the program switches pages with its own tab buttons
  // Neither the hidden tab bar nor the tab control takes the focus: Tab goes from
  // field to field (the tab control would hand it to the hidden bar, and it is lost).
  tabs_->setFocusPolicy(Qt::NoFocus);
  tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
  tabs_->setAccessibleName(QStringLiteral("登录与注册"));

  // Login page.
  auto* page0 = new QWidget;
  tabs_->addTab(page0, QStringLiteral("1"));
  login_page_ = place(new skin::PictureBox(page0), "图片框3", 0, 0, 274, 293);
  add_drag_handle(login_page_);
  page0->setAccessibleName(QStringLiteral("账号登录"));
  login_page_->setAccessibleName(QStringLiteral("登录页"));
  account_ = field(login_page_, "编辑框1", 41, 55, 192, 24, QStringLiteral("账号"));
  password_ = field(login_page_, "编辑框2", 41, 104, 192, 24, QStringLiteral("密码"));
  password_->setEchoMode(QLineEdit::Password);
  captcha_ = field(login_page_, "编辑框3", 41, 160, 87, 24, QStringLiteral("验证码"));
  captcha_box_ = place(new skin::PictureBox(login_page_), "图片框1", 160, 152, 96, 32);
  captcha_box_->setCursor(Qt::PointingHandCursor);
  captcha_box_->setToolTip(kCaptchaTip);
  captcha_box_->setAccessibleName(QStringLiteral("验证码图片"));
  captcha_box_->setAccessibleDescription(kCaptchaTip);
  remember_account_ = place(new QCheckBox(login_page_), "选择框_记住账号", 24, 194, 14, 14);
  remember_account_label_ = place(new QLabel(QStringLiteral("记住账号"), login_page_), "透明标签1", 42, 192, 48, 16);
  remember_password_ = place(new QCheckBox(login_page_), "选择框_记住密码", 115, 194, 14, 14);
  remember_password_label_ = place(new QLabel(QStringLiteral("记住密码"), login_page_), "透明标签2", 132, 192, 48, 16);
  // Their look is the window's (apply_window_look): a style sheet of their own
  // would leave them in the default font.
  for (QLabel* label : {remember_account_label_, remember_password_label_}) label->setProperty("skinCaption", true);
  remember_account_->setAccessibleName(QStringLiteral("记住账号"));
  remember_password_->setAccessibleName(QStringLiteral("记住密码"));
  new CheckBoxCaption(remember_account_, remember_account_label_);
  new CheckBoxCaption(remember_password_, remember_password_label_);
  login_button_ = place(new skin::PictureButton(login_page_), "图形按钮3", 136, 216, 131, 40);
  login_button_->setAccessibleName(QStringLiteral("登录"));
  login_button_->setFocusPolicy(Qt::TabFocus);  // reached with Tab; a click leaves the focus where it is

  connect(captcha_box_, &skin::PictureBox::left_pressed, this, &LoginWindow::load_login_captcha);
  connect(login_button_, &QAbstractButton::clicked, this, &LoginWindow::on_login_requested);
  // Enter goes on to the next field: account, password, captcha; from the captcha
  // box (or from the password box when all three are filled) it logs in.
  connect(account_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(Qt::TabFocusReason); });
  connect(password_, &QLineEdit::returnPressed, this, [this] {
    if (!account_->text().isEmpty() && !password_->text().isEmpty() && !captcha_->text().isEmpty()) {
      on_login_requested();
    } else {
      captcha_->setFocus(Qt::TabFocusReason);
    }
  });
  connect(captcha_, &QLineEdit::returnPressed, this, &LoginWindow::on_login_requested);
  // A remembered password belongs to its account.
  connect(account_, &QLineEdit::textEdited, this, &LoginWindow::account_edited);
  connect(password_, &QLineEdit::textEdited, this, [this] { password_remembered_ = false; });
  // Remembering the password implies remembering the account.
  connect(remember_account_, &QAbstractButton::clicked, this, [this](bool checked) {
    if (!checked) remember_password_->setChecked(false);
  });
  connect(remember_password_, &QAbstractButton::clicked, this, [this](bool checked) {
    if (checked) remember_account_->setChecked(true);
  });

  // Registration page.
  auto* page1 = new QWidget;
  tabs_->addTab(page1, QStringLiteral("2"));
  register_page_ = place(new skin::PictureBox(page1), "图片框4", 0, 0, 274, 293);
  add_drag_handle(register_page_);
  page1->setAccessibleName(QStringLiteral("注册账号"));
  register_page_->setAccessibleName(QStringLiteral("注册页"));
  reg_account_ = field(register_page_, "编辑框4", 50, 50, 190, 28, QStringLiteral("注册账号"));
  reg_password_ = field(register_page_, "编辑框5", 49, 94, 190, 28, QStringLiteral("注册密码"));
  reg_password_->setEchoMode(QLineEdit::Password);
  reg_email_ = field(register_page_, "编辑框6", 48, 138, 190, 28, QStringLiteral("邮箱"));
  reg_captcha_ = field(register_page_, "编辑框7", 48, 178, 98, 28, QStringLiteral("注册验证码"));
  reg_captcha_box_ = place(new skin::PictureBox(register_page_), "图片框5", 155, 180, 96, 32);
  reg_captcha_box_->setCursor(Qt::PointingHandCursor);
  reg_captcha_box_->setToolTip(kCaptchaTip);
  reg_captcha_box_->setAccessibleName(QStringLiteral("注册验证码图片"));
  reg_captcha_box_->setAccessibleDescription(kCaptchaTip);
  register_button_ = place(new skin::PictureButton(register_page_), "图形按钮4", 136, 237, 131, 40);
  register_button_->setAccessibleName(QStringLiteral("注册"));
  register_button_->setFocusPolicy(Qt::TabFocus);
  connect(reg_captcha_box_, &skin::PictureBox::left_pressed, this, &LoginWindow::load_register_captcha);
  QPointer<LoginWindow> self(this);
  registration_page_ = {
      this, register_button_, reg_account_, reg_password_, reg_email_, reg_captcha_, [self](const QString& account) {
        if (self) self->hand_over_registered_account(account);
      }};
  registration_page_.cookies = &session_.account().registration_cookies;
  attach_registration(registration_page_);
  // Enter in the registration's captcha box registers, as the button does (and not
  // while a registration is on its way: the button is disabled then).
  connect(reg_captcha_, &QLineEdit::returnPressed, register_button_, &QAbstractButton::click);

  for (QWidget* w : std::initializer_list<QWidget*>{login_tab_, register_tab_, tabs_}) w->raise();
  tabs_->setCurrentIndex(0);
  background_->setAccessibleName(QStringLiteral("智能洗稿助手"));

  // Tab goes round the fields of the page in sight, then its check boxes and its
  // button; the hidden page's controls are skipped, so each page is a ring of its own.
  QWidget* const chain[] = {account_,           password_,     captcha_,        remember_account_,
                            remember_password_, login_button_, reg_account_,    reg_password_,
                            reg_email_,         reg_captcha_,  register_button_};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);

  // The keyboard's way to the other page and to a new captcha.
  const auto add_shortcut = [this](QKeySequence keys, auto slot) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
  };
  add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), &LoginWindow::show_register_page);
  add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), &LoginWindow::show_login_page);
  add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), &LoginWindow::show_other_page);
  add_shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), &LoginWindow::show_other_page);
  add_shortcut(QKeySequence(Qt::Key_F5), &LoginWindow::reload_visible_captcha);
}

// The pictures come last: during start-up they are decoded on a helper thread
// (skin::preload_artwork) while the controls above are made.
void LoginWindow::dress() {
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  background_->set_picture(skin::artwork(QStringLiteral("login_background")));
  close_button_->set_normal_picture(skin::artwork(QStringLiteral("login_close")));
  close_button_->set_disabled_picture(skin::artwork(QStringLiteral("login_close_disabled")));
  login_tab_selected_ = skin::artwork(QStringLiteral("tab_login_selected"));
  register_tab_selected_ = skin::artwork(QStringLiteral("tab_register_selected"));
  login_tab_->set_disabled_picture(skin::artwork(QStringLiteral("tab_login_unselected")));
  register_tab_->set_disabled_picture(skin::artwork(QStringLiteral("tab_register_unselected")));
  login_page_->set_picture(skin::artwork(QStringLiteral("login_page")));
  login_button_->set_normal_picture(skin::artwork(QStringLiteral("button_login")));
  login_button_->set_disabled_picture(skin::artwork(QStringLiteral("button_login_disabled")));
  register_page_->set_picture(skin::artwork(QStringLiteral("register_page")));
  register_button_->set_normal_picture(skin::artwork(QStringLiteral("button_register")));
  register_button_->set_disabled_picture(skin::artwork(QStringLiteral("button_register_disabled")));
  // The login page is shown first.
  login_tab_->set_normal_picture(login_tab_selected_);
  register_tab_->set_normal_picture(register_tab_->disabled_picture());
}

Bytes fetch_login_captcha(SharedCookieText& cookies) {
  WebRequestParams params;
  params.method = HttpMethod::Get;
  params.shared_cookies = &cookies;
  return web_request(settings::site_root() + kCaptchaPath, params);
}

CreationRequests start_creation_requests(Session& session) {
  CreationRequests ahead;
  ahead.login_captcha =
      std::async(std::launch::async, fetch_login_captcha, std::ref(session.account().session_cookies));
  ahead.update_check = start_update_check_requests(session);
  return ahead;
}

QStringList LoginWindow::artwork_names() {
  return {QStringLiteral("app_icon"),
          QStringLiteral("login_background"),
          QStringLiteral("login_close"),
          QStringLiteral("login_close_disabled"),
          QStringLiteral("tab_login_selected"),
          QStringLiteral("tab_register_selected"),
          QStringLiteral("tab_login_unselected"),
          QStringLiteral("tab_register_unselected"),
          QStringLiteral("login_page"),
          QStringLiteral("button_login"),
          QStringLiteral("button_login_disabled"),
          QStringLiteral("register_page"),
          QStringLiteral("button_register"),
          QStringLiteral("button_register_disabled")};
}

void LoginWindow::run_creation_sequence(CreationRequests ahead) {
  if (ahead.login_captcha.valid()) {
    const Bytes image = run_keeping_ui_alive([&] { return ahead.login_captcha.get(); });
    captcha_box_->set_picture_data(byte_array(image));
  } else {
    load_login_captcha();
  }
  attach_login_hints();
  // The update check shows this window, or replaces it by the update window, or
  // ends the program; only in the first case does the sequence go on.
  if (check_for_update(session_, *this, std::move(ahead.update_check)) != UpdateCheckResult::LoginShown) return;
  fill_remembered_login();
  take_keyboard();
}

void LoginWindow::run_after_logout() {
  load_login_captcha();
  attach_login_hints();
  show();
  fill_remembered_login();
  take_keyboard();
}

void LoginWindow::take_keyboard() {
  activateWindow();
  focus_first_empty_field();
}

QLineEdit* LoginWindow::first_empty_field() const {
  const bool login_page = tabs_->currentIndex() == 0;
  const QList<QLineEdit*> fields = login_page
                                       ? QList<QLineEdit*>{account_, password_, captcha_}
                                       : QList<QLineEdit*>{reg_account_, reg_password_, reg_email_, reg_captcha_};
  for (QLineEdit* f : fields)
    if (f->text().isEmpty()) return f;
  return fields.back();  // all filled: the captcha, the one that changes
}

void LoginWindow::focus_first_empty_field() { first_empty_field()->setFocus(Qt::OtherFocusReason); }

LoginPage LoginWindow::login_page() {
  return {account_, password_, captcha_, remember_account_, remember_password_, [this] { load_login_captcha(); },
          &session_};
}

void LoginWindow::hand_over_registered_account(const QString& account) {
  show_login_page();
  if (account_->text() != account) {
    account_->setText(account);
    // Another account's remembered password does not belong to this one.
    password_->clear();
    password_remembered_ = false;
  }
  focus_first_empty_field();
}

void LoginWindow::attach_login_hints() {
  set_edit_hint(this, account_, QStringLiteral("请输入账号"));
  set_edit_hint(this, password_, QStringLiteral("请输入密码"));
  set_edit_hint(this, captcha_, QStringLiteral("请输入验证码"));
}

void LoginWindow::attach_register_hints() {
  // Attaching again on a later click only renews the hints.
  set_edit_hint(this, reg_account_, QStringLiteral("请输入账号"));
  set_edit_hint(this, reg_password_, QStringLiteral("请输入密码"));
  set_edit_hint(this, reg_email_, QStringLiteral("请输入邮箱"));
  set_edit_hint(this, reg_captcha_, QStringLiteral("请输入验证码"));
}

void LoginWindow::fill_remembered_login() {
  const RememberedLogin remembered = read_remembered_login();
  if (remembered.store_unavailable && remembered.moved_from_file) notify_store_unavailable_once();
  if (!remembered.account.empty()) {
    account_->setText(qstr(remembered.account));
    remember_account_->setChecked(true);
  }
  if (!remembered.password.isEmpty()) {
    password_->setText(remembered.password);
    remember_password_->setChecked(true);
  }
  remembered_account_ = qstr(remembered.account);
  remembered_password_ = remembered.password;
  password_remembered_ = !remembered.password.isEmpty();
}

void LoginWindow::account_edited(const QString& account) {
  // A password the user typed stays; the remembered one is only that account's.
  if (!password_remembered_ && !password_->text().isEmpty()) return;
  const bool own = !remembered_password_.isEmpty() && account == remembered_account_;
  password_->setText(own ? remembered_password_ : QString());
  password_remembered_ = own;
}

void LoginWindow::show_login_page() {
  const bool switching = tabs_->currentIndex() != 0;
  tabs_->setCurrentIndex(0);
  login_tab_->set_normal_picture(login_tab_selected_);
  register_tab_->set_normal_picture(register_tab_->disabled_picture());
  if (switching) focus_first_empty_field();
}

void LoginWindow::show_register_page() {
  const bool switching = tabs_->currentIndex() != 1;
  load_captcha(reg_captcha_box_, &session_.account().registration_cookies, register_tab_);
  attach_register_hints();
  tabs_->setCurrentIndex(1);
  register_tab_->set_normal_picture(register_tab_selected_);
  login_tab_->set_normal_picture(login_tab_->disabled_picture());
  if (switching) focus_first_empty_field();
}

void LoginWindow::show_other_page() {
  if (tabs_->currentIndex() == 0) {
    show_register_page();
  } else {
    show_login_page();
  }
}

void LoginWindow::reload_visible_captcha() {
  if (tabs_->currentIndex() == 0) {
    load_login_captcha();
  } else {
    load_register_captcha();
  }
}

void LoginWindow::load_login_captcha() {
  load_captcha(captcha_box_, &session_.account().session_cookies, captcha_box_);
}

void LoginWindow::load_register_captcha() {
  load_captcha(reg_captcha_box_, &session_.account().registration_cookies, reg_captcha_box_);
}

void LoginWindow::load_captcha(skin::PictureBox* box, SharedCookieText* cookies, QWidget* starter) {
  const Text url = settings::site_root() + kCaptchaPath;
  const DisabledWhileRunning busy(starter);
  const Bytes image = run_keeping_ui_alive(
      [&] {
        WebRequestParams params;
        params.method = HttpMethod::Get;
        params.shared_cookies = cookies;
        return web_request(url, params);
      },
      WaitKind::UserRequest);
  box->set_picture_data(byte_array(image));  // a failed load leaves the box empty
}

void LoginWindow::on_login_requested() {
  if (logging_in_) return;  // a second Enter while the first login still waits
  logging_in_ = true;
  QPointer<LoginWindow> self(this);
  std::optional<QString> account;
  {
    // The button shows that the login runs, until its last box is closed.
    const DisabledWhileRunning busy(login_button_);
    account = log_in(login_page());
  }
  if (!self) return;
  logging_in_ = false;
  if (account) emit logged_in(*account);
}

}  // namespace rd::app
