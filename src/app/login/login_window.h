// SPDX-License-Identifier: MIT
#pragma once
// The login window: a login page and a registration page in one tab control, the
// captcha pictures, the remembered account and password.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <functional>
#include <future>

#include "app/login/login.h"
#include "app/login/registration.h"
#include "app/update/update_check.h"
#include "base/text.h"
#include "skin/picture_box.h"
#include "skin/picture_button.h"
#include "skin/skin_window.h"
#include "web/cookie_text.h"

namespace rd::app {

class Session;

// The requests of the creation sequence, already under way: start-up sends them
// before the toolkit starts, all at once, so that their round trips overlap the
// toolkit's start, the window's construction and one another. What the sequence
// does with the answers, and in which order, stays the same.
struct CreationRequests {
  std::future<Bytes> login_captcha;  // fetch_login_captcha
  UpdateCheckRequests update_check;  // start_update_check_requests
};

class LoginWindow : public skin::SkinWindow {
  Q_OBJECT
 public:
  // Builds the window hidden; run_creation_sequence() decides whether it is shown.
  // `session` outlives the window.
  explicit LoginWindow(Session& session, QWidget* parent = nullptr);

  // Loads the login captcha, attaches the hints, hands over to the update check (which
  // shows the window) and fills in the remembered account and password. Start-up
  // passes the requests already under way; a request not passed is made here.
  // At the end the window takes the keyboard: the focus is in the first empty field
  // (the captcha box when account and password are filled in).
  void run_creation_sequence(CreationRequests ahead = {});
  // After a log-out: a new login captcha, the hints, the window shown with the
  // remembered account and password, the focus in the first empty field. No
  // update check: the program has made it at its start.
  void run_after_logout();

  // The artwork the window shows (skin::preload_artwork decodes it during start-up).
  static QStringList artwork_names();

  // Each also moves the focus to the page's first empty field when the page changes.
  void show_login_page();
  void show_register_page();
  void show_other_page();  // Ctrl+Tab
  // Loads a new captcha into 图片框1 (login) or 图片框5 (registration); F5 reloads
  // the one of the page in sight.
  void load_login_captcha();
  void load_register_captcha();
  void reload_visible_captcha();

  // After a successful registration: the login page with its tab button selected,
  // `account` in 编辑框1 (the password box emptied when it held another account's)
  // and the focus in the first empty field.
  void hand_over_registered_account(const QString& account);

  // The first empty field of the page in sight, in the order of the page (the
  // captcha box when every one is filled).
  QLineEdit* first_empty_field() const;

  QLineEdit* account_edit() const { return account_; }
  QLineEdit* password_edit() const { return password_; }
  QLineEdit* captcha_edit() const { return captcha_; }
  QAbstractButton* login_button() const { return login_button_; }
  QCheckBox* remember_account_box() const { return remember_account_; }
  QCheckBox* remember_password_box() const { return remember_password_; }
  QTabWidget* pages() const { return tabs_; }
  // The two pages' controls, for the login and the registration.
  LoginPage login_page();
  const RegistrationPage& registration_page() const { return registration_page_; }
  Session& session() const { return session_; }

  // The selected pictures of the two tab buttons (their unselected pictures are the
  // buttons' disabled-state pictures).
  const QPixmap& login_tab_selected_picture() const { return login_tab_selected_; }
  const QPixmap& register_tab_selected_picture() const { return register_tab_selected_; }

 signals:
  // A login from this window succeeded for `account` (its greeting has been shown).
  void logged_in(const QString& account);

 private:
  void build();
  void dress();
  void attach_login_hints();
  void attach_register_hints();
  void fill_remembered_login();
  void take_keyboard();
  void focus_first_empty_field();
  // Loads a captcha into `box` while the busy cursor shows and `starter` (what asked
  // for it) is disabled.
  void load_captcha(skin::PictureBox* box, SharedCookieText* cookies, QWidget* starter);
  void on_login_requested();
  // The user changed the account: the remembered password goes, or comes back.
  void account_edited(const QString& account);

  Session& session_;
  skin::PictureBox* background_ = nullptr;          // 图片框2
  skin::PictureButton* close_button_ = nullptr;     // 图形按钮12
  skin::PictureButton* login_tab_ = nullptr;        // 图形按钮1
  skin::PictureButton* register_tab_ = nullptr;     // 图形按钮2
  QTabWidget* tabs_ = nullptr;                      // 高级选择夹1
  skin::PictureBox* login_page_ = nullptr;          // 图片框3
  QLineEdit* account_ = nullptr;                    // 编辑框1
  QLineEdit* password_ = nullptr;                   // 编辑框2
  QLineEdit* captcha_ = nullptr;                    // 编辑框3
  skin::PictureBox* captcha_box_ = nullptr;         // 图片框1
  QCheckBox* remember_account_ = nullptr;           // 选择框_记住账号
  QLabel* remember_account_label_ = nullptr;        // 透明标签1
  QCheckBox* remember_password_ = nullptr;          // 选择框_记住密码
  QLabel* remember_password_label_ = nullptr;       // 透明标签2
  skin::PictureButton* login_button_ = nullptr;     // 图形按钮3
  skin::PictureBox* register_page_ = nullptr;       // 图片框4
  QLineEdit* reg_account_ = nullptr;                // 编辑框4
  QLineEdit* reg_password_ = nullptr;               // 编辑框5
  QLineEdit* reg_email_ = nullptr;                  // 编辑框6
  QLineEdit* reg_captcha_ = nullptr;                // 编辑框7
  skin::PictureBox* reg_captcha_box_ = nullptr;     // 图片框5
  skin::PictureButton* register_button_ = nullptr;  // 图形按钮4

  RegistrationPage registration_page_;
  QPixmap login_tab_selected_;
  QPixmap register_tab_selected_;
  bool logging_in_ = false;
  // The remembered login as read, and whether the password box holds that password.
  QString remembered_account_;
  QString remembered_password_;
  bool password_remembered_ = false;
};

// The captcha request of the login page (`cookies`: the session cookie text);
// callable from any thread.
Bytes fetch_login_captcha(SharedCookieText& cookies);
// Sends the creation sequence's requests now, each on a helper thread.
CreationRequests start_creation_requests(Session& session);

}  // namespace rd::app
