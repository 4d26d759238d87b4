/*
 * Lays out the main window at fixed positions: a top bar of picture buttons and labels, the
 * rewriting boxes on the left, the keyword boxes, title kinds and title list on the right, and a
 * footer. Each control gets an object name, which the style sheet selectors and later findChild
 * lookups use. run_creation_sequence runs last: it fills the level and expiry labels, starts the
 * titles panel's login and starts both timers. The watch timer calls login_watch, which ends the
 * process once the service stops reporting code "0"; the banner timer recolours the banner every
 * 200 ms.
 */
#include "app/main_window.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <random>

#include "app/app_state.h"
#include "app/keep_painting.h"
#include "app/login.h"
#include "app/login_window.h"
#include "app/qt_text.h"
#include "app/rewriting.h"
#include "app/shutdown.h"
#include "app/titles_panel.h"
#include "app/ui_services.h"
#include "app/workspace_panel.h"
#include "platform/settings.h"
#include "skin/transparent.h"
#include "web/text_helpers.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

const char kWatchPath[] = "/zb_users/plugin/vorin_us/json/Get.php?type=UserNav&csrfToken=";
const char kCheckInPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=qiandao";
// Customer-service number shown in the footer.
const char kSupportQq[] = "800012345";

// Sets the object name and absolute geometry, then returns the widget with its own type, so a
// caller can chain a call such as setChecked onto the result.
template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

// Every bar button sits at y 0 and is 38 high; its disabled picture is the normal name plus
// "_disabled", e.g. "main_checkin" gives "main_checkin_disabled".
skin::PictureButton* bar_button(QWidget* parent, const char* name, const char* picture, int x, int w) {
  auto* button = place(new skin::PictureButton(parent), name, x, 0, w, 38);
  button->set_normal_picture(skin::artwork(QString::fromLatin1(picture)));
  button->set_disabled_picture(skin::artwork(QString::fromLatin1(picture) + QStringLiteral("_disabled")));
  return button;
}

}  // namespace

// Artwork is initialised before build looks any picture up, and the creation sequence runs last,
// so the timers start only once every control and the workspace panel exist.
MainWindow::MainWindow(QWidget* parent) : SkinWindow(999, 760, parent) {
  skin::init_artwork();
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(QStringLiteral("22222"));
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  apply_window_look(this);
  build();
  attach_rewriting(this);
  workspace_ = new WorkspacePanel(this);
  move(50, 50);
  run_creation_sequence();
}

namespace {
// Atomic, so the period can be set from any thread; 0 means none was set.
std::atomic<int> g_watch_period_ms{0};
}

// For example, a stored 5000 gives 5000, while a stored 0 or -5 gives 60000.
int MainWindow::watch_period_ms() {
  const int set = g_watch_period_ms.load();
  return set > 0 ? set : 60000;
}

void MainWindow::set_watch_period_ms(int ms) { g_watch_period_ms = ms; }

void MainWindow::build() {
  // The rules are appended to the existing sheet, so whatever was set on the window before build
  // is kept.
  setStyleSheet(styleSheet() + QStringLiteral(
      "QLabel#透明标签_用户组 { color: #F3C77B; font-weight: bold; }"
      "QLabel#透明标签_用户名 { color: #E8ECF0; }"
      "QLabel#透明标签_到期时间 { color: #B3362A; }"
      "QLabel#透明标签2 { font-size: 11px; }"
      "QLabel#透明标签3, QLabel#透明标签_到期时间 { font-size: 11px; }"
      "QPushButton#按钮1 { font-size: 12px; }"
      "QLabel#透明标签3, QLabel#透明标签_字数统计, QLabel#透明标签_之后, QLabel#透明标签4 { color: #5C626B; }"
      "QTextEdit { background: #FBFAF7; border: 1px solid #E4DED3; border-radius: 6px; padding: 6px;"
      "  color: #2B2F36; font-size: 14px; selection-background-color: #F2C9BF; }"
      "QTextEdit:focus, QLineEdit:focus { border-color: #D2452F; }"
      "QLineEdit { background: #FBFAF7; border: 1px solid #E4DED3; border-radius: 6px; padding: 0 8px;"
      "  color: #2B2F36; font-size: 13px; }"
      "QPushButton { color: white; font-size: 13px; font-weight: bold; border: none; border-radius: 6px;"
      "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E0573F, stop:1 #B33624); }"
      "QPushButton:hover { background: #E0573F; }"
      "QPushButton:pressed { background: #9E2F20; }"
      // While its work runs a button takes no click, and looks it.
      "QPushButton:disabled { background: #DDB3AA; color: #F7EDEA; }"
      "QTreeWidget { background: #FBFAF7; border: 1px solid #E4DED3; border-radius: 6px; color: #2B2F36;"
      "  font-size: 13px; }"
      "QTreeWidget::item { height: 28px; }"
      "QTreeWidget::item:selected { background: #F6DDD6; color: #2B2F36; }"
      "QRadioButton { color: #2B2F36; }"
      // The workspace's tools: quieter than the actions beside them.
      "QPushButton[secondary=\"true\"] { color: #B33624; background: #FFFDF9; border: 1px solid #E0C9BF;"
      "  font-size: 12px; font-weight: normal; border-radius: 5px; padding: 0 4px; }"
      "QPushButton[secondary=\"true\"]:hover { background: #FBEDE8; border-color: #D2452F; }"
      "QPushButton[secondary=\"true\"]:pressed, QPushButton[secondary=\"true\"]:checked {"
      "  background: #D2452F; color: white; border-color: #B33624; }"
      "QPushButton[secondary=\"true\"]:disabled { color: #C9B8B2; background: #F7F4EF; border-color: #E8E0D8; }"
      "QPushButton#piece_button { font-size: 12px; }"
      "QLabel#change_rate_label { color: #B33624; font-weight: bold; }"
      "QCheckBox#show_removed_box { spacing: 4px; color: #5C626B; font-size: 12px; }"
      "QProgressBar#piece_progress { border: 1px solid #E0C9BF; border-radius: 5px; background: #FFFDF9;"
      "  color: #2B2F36; font-size: 12px; text-align: center; }"
      "QProgressBar#piece_progress::chunk { background: #F2C9BF; border-radius: 4px; }"));

  // Created first, so every widget made after it is stacked above it.
  auto* background = place(new skin::PictureBox(this), "背景", 0, 0, 999, 760);
  background->set_picture(skin::artwork(QStringLiteral("main_background")));
  add_drag_handle(background);

  auto* logo = bar_button(this, "图形按钮4", "main_logo", 0, 130);
  connect(logo, &QAbstractButton::clicked, this, &MainWindow::open_site);

  // The event filter lets a left click on the banner open the site, just as the logo does.
  banner_ = place(new QLabel(QStringLiteral("WEB网页版智能洗稿工具已上线欢迎使用"), this), "透明标签2", 360, 11, 216, 16);
  banner_->setCursor(Qt::PointingHandCursor);
  banner_->installEventFilter(this);
  level_ = place(new QLabel(this), "透明标签_用户组", 653, 7, 56, 24);
  account_ = place(new QLabel(this), "透明标签_用户名", 751, 7, 81, 24);

  auto* check_in_button = bar_button(this, "图形按钮1", "main_checkin", 822, 56);
  connect(check_in_button, &QAbstractButton::clicked, this, &MainWindow::check_in);
  auto* minimise = bar_button(this, "图形按钮2", "main_minimise", 882, 55);
  // OR-ing in the minimised flag keeps the other state flags, so a maximised window comes back
  // maximised.
  connect(minimise, &QAbstractButton::clicked, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
  auto* close = bar_button(this, "图形按钮3", "main_close", 944, 58);
  connect(close, &QAbstractButton::clicked, this, [] { end_program(); });

  expiry_ = place(new QLabel(this), "透明标签_到期时间", 816, 735, 176, 24);
  // Stays hidden unless run_creation_sequence finds a VIP account.
  expiry_->hide();
  place(new QLabel(QStringLiteral("有任何疑问可联系客服QQ：") + QString::fromLatin1(kSupportQq), this), "透明标签3", 11,
        740, 200, 16);

  // Rewriting controls (wired by the rewriting logic).
  auto* input = place(new QTextEdit(this), "超级编辑框1", 24, 88, 456, 256);
  // Pasted or dropped text arrives as plain text only.
  input->setAcceptRichText(false);
  place(new QLabel(this), "透明标签_字数统计", 258, 358, 42, 16);
  place(new QPushButton(QStringLiteral("一键智能辅助写作"), this), "按钮1", 370, 349, 109, 29);
  place(new QLabel(this), "透明标签_之后", 384, 409, 40, 24);
  place(new QLabel(this), "透明标签4", 257, 414, 113, 14);
  auto* output = place(new QTextEdit(this), "超级编辑框3", 24, 448, 456, 280);
  output->setAcceptRichText(false);

  // Title-suggestion controls (wired by the title logic).
  static const struct {
    const char* edit;
    const char* caption;
    const char* caption_text;
    int caption_x, edit_x, y;
  } keywords[] = {
      {"编辑框_关键词1", "透明标签10", "关键词1:", 525, 578, 106}, {"编辑框_关键词2", "透明标签9", "关键词2:", 759, 813, 106},
      {"编辑框_关键词3", "透明标签8", "关键词3:", 525, 578, 181}, {"编辑框_关键词4", "透明标签7", "关键词4:", 759, 813, 181},
      {"编辑框_关键词5", "透明标签6", "关键词5:", 523, 578, 250}, {"编辑框_关键词6", "透明标签5", "关键词6:", 759, 813, 250},
  };
  // Two columns of three rows: each caption sits left of its box on the same y.
  for (const auto& k : keywords) {
    place(new QLabel(QString::fromUtf8(k.caption_text), this), k.caption, k.caption_x, k.y, 48, 32);
    place(new QLineEdit(this), k.edit, k.edit_x, k.y, 160, 32);
  }
  // A title kind is chosen from the start: the service lists nothing without one.
  place(new QRadioButton(QStringLiteral("灵感可参考类型(数量多)"), this), "单选框1", 520, 315, 157, 32)->setChecked(true);
  place(new QRadioButton(QStringLiteral("有一定几率爆文(数量少)"), this), "单选框2", 680, 315, 160, 32);
  place(new QPushButton(QStringLiteral("生成标题"), this), "按钮_生成标题", 853, 314, 120, 32);
  auto* titles = place(new QTreeWidget(this), "超级列表框1", 520, 374, 455, 354);
  // One column, no header and no root decoration make the tree look like a plain list.
  titles->setColumnCount(1);
  titles->setHeaderHidden(true);
  titles->setRootIsDecorated(false);

  // Both timers are made here but only started by run_creation_sequence.
  watch_timer_ = new QTimer(this);
  watch_timer_->setObjectName(QStringLiteral("时钟1"));
  connect(watch_timer_, &QTimer::timeout, this, &MainWindow::login_watch);
  banner_timer_ = new QTimer(this);
  banner_timer_->setObjectName(QStringLiteral("时钟2"));
  connect(banner_timer_, &QTimer::timeout, this, &MainWindow::change_banner_colour);
}

void MainWindow::run_creation_sequence() {
  const AccountState& state = account_state();
  // A non-VIP account only gets its level; a VIP account also gets its expiry date, and the expiry
  // label is shown.
  if (!state.is_vip) {
    level_->setText(QStringLiteral("注册会员"));
  } else {
    level_->setText(QStringLiteral("VIP会员"));
    expiry_->setText(QStringLiteral("VIP会员到期时间：") + qstr(state.vip_expiry));
    expiry_->show();
  }
  (new TitlesPanel(this))->start_login();
  // Looked up by the names build gave them; a renamed button would give findChild a null here.
  make_transparent(findChild<QRadioButton*>(QStringLiteral("单选框1")));
  make_transparent(findChild<QRadioButton*>(QStringLiteral("单选框2")));
  // The first check comes one full period after creation, not at once.
  watch_timer_->start(watch_period_ms());
  banner_timer_->start(200);
}

void MainWindow::set_account(const QString& account) {
  // The workspace panel is given the same account as the label.
  account_->setText(account);
  workspace_->set_account(account);
}

void MainWindow::login_watch() {
  // While another request is waiting, this retries every 200 ms until the depth drops to zero; the
  // periodic timer keeps running as well.
  if (gui_wait_depth() > 0) {
    // Another request of this thread is still waiting; look again right after it.
    QTimer::singleShot(200, this, &MainWindow::login_watch);
    return;
  }
  // The CSRF token of the account state is appended straight after the path.
  const Text url = settings::site_root() + kWatchPath + account_state().csrf_token;
  int status = 0;
  // The request runs while the window keeps painting; status is filled in by web_request through
  // the pointer.
  const Bytes raw = run_keeping_ui_alive([&] {
    WebRequestParams params;
    params.method = 0;
    params.shared_cookies = &account_state().session_cookies;
    params.status = &status;
    return web_request(url, params);
  });
  // No answer at all, or a server error (which says nothing about the login): look
  // again at the next period.
  if (status == 0 || status >= 500) return;
  // Only a code of "0" keeps the session; any other value with a status below 500 ends the
  // program.
  if (json_value_of_utf8(to_text(raw), "code") == "0") return;
  // Stopped first, so no further period fires while the box is open.
  watch_timer_->stop();
  // The program ends without its clean-up: the user's text is saved first, and again
  // after the box, in case a rewriting delivered its result meanwhile.
  workspace_->save_draft_now();
  info_box(QStringLiteral("你的登录已到期，或已在其它地方登录"));
  workspace_->save_draft_now();
  // Reached only after both saves; nothing after this line runs the normal clean-up.
  terminate_process_by_name();
}

void MainWindow::check_in() {
  const Text url = settings::site_root() + kCheckInPath;
  int status = 0;
  const Bytes raw = run_keeping_ui_alive([&] {
    WebRequestParams params;
    params.method = 1;
    params.shared_cookies = &account_state().session_cookies;
    params.status = &status;
    return web_request(url, params);
  });
  // Status 0 means no answer, so a fixed network failure text is shown; any other status, an error
  // included, shows the service's own message.
  if (status == 0) {
    info_box(network_failure_text());
    return;
  }
  // The check-in answer is read as it comes (UTF-8), without code-page conversion.
  info_box(service_message(to_text(raw)));
}

void MainWindow::change_banner_colour() {
  // A fresh generator is seeded from the clock on each call, then three values from 0 to 255 give
  // the red, green and blue parts.
  std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> part(0, 255);
  const int red = part(generator), green = part(generator), blue = part(generator);
  QPalette palette = banner_->palette();
  // QLabel draws its text in the WindowText role, so only the text colour changes.
  palette.setColor(QPalette::WindowText, QColor(red, green, blue));
  banner_->setPalette(palette);
}

void MainWindow::open_site() { open_in_browser(qstr(settings::site_root())); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only a left press on the banner is consumed; every other event, including presses on other
  // watched objects, goes to SkinWindow.
  if (watched == banner_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    open_site();
    return true;
  }
  return SkinWindow::eventFilter(watched, event);
}

}  // namespace rd::app
