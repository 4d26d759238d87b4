/*
 * Builds the frameless login window, whose two pages (login and registration) sit in a QTabWidget
 * with its own tab bar hidden and are switched by two picture buttons. The constructor calls
 * build() to make every control, then styles it, then dress() to give it its pictures.
 * run_creation_sequence then takes the requests that start_creation_requests began ahead: it shows
 * the captcha, attaches the field hints, hands the window to the update check and, only if that
 * shows this window, fills in the remembered login. Each captcha load waits through
 * run_keeping_ui_alive, and the login and registration captchas each use their own cookie text in
 * account_state().
 */
#include "app/login_window.h"

#include <QApplication>
#include <QPointer>
#include <QTabBar>

#include "app/app_state.h"
#include "app/credential_store.h"
#include "app/keep_painting.h"
#include "app/login.h"
#include "app/qt_text.h"
#include "app/registration.h"
#include "app/remembered_login.h"
#include "app/shutdown.h"
#include "app/update_check.h"
#include "platform/settings.h"
#include "skin/edit_hint.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

const char kCaptchaPath[] = "/zb_users/plugin/vorin_us/function/yanzhengcode.php";

// Sets the object name and geometry and returns the same pointer as its own type W, so callers
// keep the concrete widget type in one expression.
template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

// The skinField property is what the QLineEdit rule in apply_window_look matches, drawing the edit
// transparent and borderless over the page picture.
QLineEdit* field(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* edit = place(new QLineEdit(parent), name, x, y, w, h);
  edit->setProperty("skinField", true);
  edit->setFrame(false);
  return edit;
}

}  // namespace

// setStyleSheet replaces any sheet the window had, so callers pass their own rules as extra_rules,
// which come ahead of the shared ones.
void apply_window_look(QWidget* window, const QString& extra_rules) {
  QFont font(QStringLiteral("Noto Sans CJK SC"));
  font.setPixelSize(13);
  window->setFont(font);
  window->setStyleSheet(extra_rules + QStringLiteral(
      "QLineEdit[skinField=\"true\"] { background: transparent; border: none; color: #2B2F36;"
      "  font-size: 14px; selection-background-color: #F2C9BF; selection-color: #2B2F36; }"
      "QCheckBox { spacing: 0px; }"
      "QCheckBox::indicator { width: 14px; height: 14px; }"
      "QCheckBox::indicator:unchecked { image: url(:/artwork/checkbox_off.png); }"
      "QCheckBox::indicator:checked { image: url(:/artwork/checkbox_on.png); }"
      "QTabWidget::pane { border: none; background: transparent; }"));
}

// With WA_DeleteOnClose, closing the window destroys it; on_login_requested depends on this when
// it checks a QPointer after logging in.
LoginWindow::LoginWindow(QWidget* parent) : SkinWindow(300, 469, parent) {
  skin::init_artwork();
  setObjectName(QStringLiteral("login_window"));
  setWindowTitle(QString());
  setAttribute(Qt::WA_DeleteOnClose);
  build();
  apply_window_look(this, QStringLiteral(
      "QLabel[skinCaption=\"true\"] { color: #5C626B; font-size: 12px; background: transparent; }"));
  dress();
  // A fixed start place; log_out moves a new login window to the main window's position after
  // construction.
  move(50, 50);
}

void LoginWindow::build() {
  background_ = place(new skin::PictureBox(this), "图片框2", 0, 0, 300, 472);
  add_drag_handle(background_);

  close_button_ = place(new skin::PictureButton(background_), "图形按钮12", 263, 0, 36, 21);
  // The close button ends the whole program rather than only closing this window.
  connect(close_button_, &QAbstractButton::clicked, this, [] { end_program(); });

  login_tab_ = place(new skin::PictureButton(this), "图形按钮1", 50, 106, 100, 28);
  register_tab_ = place(new skin::PictureButton(this), "图形按钮2", 150, 106, 100, 28);
  connect(login_tab_, &QAbstractButton::clicked, this, &LoginWindow::show_login_page);
  connect(register_tab_, &QAbstractButton::clicked, this, &LoginWindow::show_register_page);

  tabs_ = place(new QTabWidget(this), "高级选择夹1", 14, 142, 274, 293);
  tabs_->setDocumentMode(true);
  // Page index 0 is login and 1 is registration; show_login_page and show_register_page select the
  // pages by these numbers.
  tabs_->tabBar()->hide();  // the program switches pages with its own tab buttons

  // Login page.
  auto* page0 = new QWidget;
  tabs_->addTab(page0, QStringLiteral("1"));
  login_page_ = place(new skin::PictureBox(page0), "图片框3", 0, 0, 274, 293);
  add_drag_handle(login_page_);
  account_ = field(login_page_, "编辑框1", 41, 55, 192, 24);
  password_ = field(login_page_, "编辑框2", 41, 104, 192, 24);
  password_->setEchoMode(QLineEdit::Password);
  captcha_ = field(login_page_, "编辑框3", 41, 160, 87, 24);
  // Pressing the captcha picture fetches a new one into the same box.
  captcha_box_ = place(new skin::PictureBox(login_page_), "图片框1", 160, 152, 96, 32);
  captcha_box_->setCursor(Qt::PointingHandCursor);
  captcha_box_->setToolTip(QStringLiteral("看不清？点击图片换一张"));
  remember_account_ = place(new QCheckBox(login_page_), "选择框_记住账号", 24, 194, 14, 14);
  remember_account_label_ = place(new QLabel(QStringLiteral("记住账号"), login_page_), "透明标签1", 42, 192, 48, 16);
  remember_password_ = place(new QCheckBox(login_page_), "选择框_记住密码", 115, 194, 14, 14);
  remember_password_label_ = place(new QLabel(QStringLiteral("记住密码"), login_page_), "透明标签2", 132, 192, 48, 16);
  for (QLabel* label : {remember_account_label_, remember_password_label_}) label->setProperty("skinCaption", true);
  login_button_ = place(new skin::PictureButton(login_page_), "图形按钮3", 136, 216, 131, 40);

  connect(captcha_box_, &skin::PictureBox::left_pressed, this, &LoginWindow::load_login_captcha);
  connect(login_button_, &QAbstractButton::clicked, this, &LoginWindow::on_login_requested);
  // Enter starts the login from the captcha box only.
  connect(captcha_, &QLineEdit::returnPressed, this, &LoginWindow::on_login_requested);
  // Remembering the password implies remembering the account.
  connect(remember_account_, &QAbstractButton::clicked, this, [this](bool checked) {
    if (!checked) remember_password_->setChecked(false);
  });
  // clicked is emitted only by user action and not by setChecked, so these two links cannot set
  // each other off in a loop.
  connect(remember_password_, &QAbstractButton::clicked, this, [this](bool checked) {
    if (checked) remember_account_->setChecked(true);
  });

  // Registration page.
  auto* page1 = new QWidget;
  tabs_->addTab(page1, QStringLiteral("2"));
  register_page_ = place(new skin::PictureBox(page1), "图片框4", 0, 0, 274, 293);
  add_drag_handle(register_page_);
  reg_account_ = field(register_page_, "编辑框4", 50, 50, 190, 28);
  reg_password_ = field(register_page_, "编辑框5", 49, 94, 190, 28);
  reg_password_->setEchoMode(QLineEdit::Password);
  reg_email_ = field(register_page_, "编辑框6", 48, 138, 190, 28);
  reg_captcha_ = field(register_page_, "编辑框7", 48, 178, 98, 28);
  reg_captcha_box_ = place(new skin::PictureBox(register_page_), "图片框5", 155, 180, 96, 32);
  reg_captcha_box_->setCursor(Qt::PointingHandCursor);
  reg_captcha_box_->setToolTip(QStringLiteral("看不清？点击图片换一张"));
  register_button_ = place(new skin::PictureButton(register_page_), "图形按钮4", 136, 237, 131, 40);
  connect(reg_captcha_box_, &skin::PictureBox::left_pressed, this, &LoginWindow::load_register_captcha);
  attach_registration(this);

  // Raised in this order, tabs_ ends on top of the sibling widgets, the two tab buttons come just
  // under it, and all three are above background_.
  for (QWidget* w : std::initializer_list<QWidget*>{login_tab_, register_tab_, tabs_}) w->raise();
  tabs_->setCurrentIndex(0);
  // The tab order covers only the three login fields; the rest keep Qt's default order.
  setTabOrder(account_, password_);
  setTabOrder(password_, captcha_);
}

// The pictures come last: during start-up they are decoded on a helper thread
// (skin::preload_artwork) while the controls above are made.
void LoginWindow::dress() {
  // artwork_names lists exactly the fourteen names used here, so all of them can be decoded before
  // this runs.
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  background_->set_picture(skin::artwork(QStringLiteral("login_background")));
  close_button_->set_normal_picture(skin::artwork(QStringLiteral("login_close")));
  close_button_->set_disabled_picture(skin::artwork(QStringLiteral("login_close_disabled")));
  // The selected pictures are kept in fields because switching pages swaps a tab's normal picture
  // between its selected picture and its disabled picture, which holds the unselected look; the
  // tab buttons themselves stay enabled.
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
  // Same state as show_login_page leaves: the register tab shows its unselected look.
  register_tab_->set_normal_picture(register_tab_->disabled_picture());
}

// Runs on a worker thread from start_creation_requests; it makes the same request as load_captcha
// does for the login box, with the login session's cookies.
Bytes fetch_login_captcha() {
  WebRequestParams params;
  params.method = 0;
  params.shared_cookies = &account_state().session_cookies;
  return web_request(settings::site_root() + kCaptchaPath, params);
}

CreationRequests start_creation_requests() {
  CreationRequests ahead;
  // std::launch::async makes the fetch start on its own thread at once instead of being deferred
  // until get().
  ahead.login_captcha = std::async(std::launch::async, fetch_login_captcha);
  ahead.update_check = start_update_check_requests();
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
  // A future that is not valid means no fetch was started ahead, so the captcha is loaded here
  // instead; get() may be called only once, and it blocks, so it is wrapped to keep the window
  // painting.
  if (ahead.login_captcha.valid()) {
    const Bytes image = run_keeping_ui_alive([&] { return ahead.login_captcha.get(); });
    captcha_box_->set_picture_data(byte_array(image));
  } else {
    load_login_captcha();
  }
  attach_login_hints();
  // The update check shows this window, or replaces it by the update window, or
  // ends the program; only in the first case does the sequence go on.
  if (check_for_update(*this, std::move(ahead.update_check)) != UpdateCheckResult::LoginShown) return;
  // Reached only when the update check left this window shown.
  fill_remembered_login();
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
  // The notice is given only when the store cannot be used and the login was moved from a file;
  // setChecked here does not trigger the clicked links, so each box shows only whether its own
  // value was stored.
  const RememberedLogin remembered = read_remembered_login();
  if (remembered.store_unavailable && remembered.moved_from_file) notify_store_unavailable_once();
  if (!remembered.account.empty()) {
    account_->setText(qstr(remembered.account));
    remember_account_->setChecked(true);
  }
  // The password is already a QString, while the account needs qstr to convert it.
  if (!remembered.password.isEmpty()) {
    password_->setText(remembered.password);
    remember_password_->setChecked(true);
  }
}

void LoginWindow::show_login_page() {
  tabs_->setCurrentIndex(0);
  login_tab_->set_normal_picture(login_tab_selected_);
  register_tab_->set_normal_picture(register_tab_->disabled_picture());
}

void LoginWindow::show_register_page() {
  // Each time the register page is opened, a new captcha is fetched and the hints are renewed
  // before the page switches, so the switch waits for the picture.
  load_register_captcha();
  attach_register_hints();
  tabs_->setCurrentIndex(1);
  register_tab_->set_normal_picture(register_tab_selected_);
  login_tab_->set_normal_picture(login_tab_->disabled_picture());
}

void LoginWindow::load_login_captcha() { load_captcha(captcha_box_, &account_state().session_cookies); }

// Registration keeps its own cookie text, apart from the login session's cookies.
void LoginWindow::load_register_captcha() { load_captcha(reg_captcha_box_, &account_state().registration_cookies); }

void LoginWindow::load_captcha(skin::PictureBox* box, SharedCookieText* cookies) {
  const Text url = settings::site_root() + kCaptchaPath;
  // The lambda captures url and cookies by reference; this is sound because run_keeping_ui_alive
  // returns before they go out of scope.
  const Bytes image = run_keeping_ui_alive([&] {
    WebRequestParams params;
    params.method = 0;
    params.shared_cookies = cookies;
    return web_request(url, params);
  });
  box->set_picture_data(byte_array(image));  // a failed load leaves the box empty
}

void LoginWindow::on_login_requested() {
  if (logging_in_) return;  // a second Enter while the first login still waits
  logging_in_ = true;
  // log_in may lead to this window being destroyed; self then becomes null and logging_in_ is not
  // touched on a deleted object.
  QPointer<LoginWindow> self(this);
  log_in(*this);
  if (self) logging_in_ = false;
}

}  // namespace rd::app
