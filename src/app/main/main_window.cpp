// SPDX-License-Identifier: MIT
#include "app/main/main_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QRadioButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/rewriting.h"
#include "app/service/service_answer.h"
#include "app/session/shutdown.h"
#include "app/rewriting/titles_panel.h"
#include "app/ui/ui_services.h"
#include "app/ui/window_look.h"
#include "app/workspace/workspace_panel.h"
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

template <class W>
W* place(W* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

skin::PictureButton* bar_button(QWidget* parent, const char* name, const char* picture, int x, int w) {
  auto* button = place(new skin::PictureButton(parent), name, x, 0, w, 38);
  button->set_normal_picture(skin::artwork(QString::fromLatin1(picture)));
  button->set_disabled_picture(skin::artwork(QString::fromLatin1(picture) + QStringLiteral("_disabled")));
  return button;
}

}  // namespace

MainWindow::MainWindow(Session& session, QWidget* parent) : SkinWindow(kWidth, kHeight, parent), session_(session) {
  skin::init_artwork();
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(title());
  setWindowIcon(skin::artwork(QStringLiteral("app_icon")));
  apply_window_look(this);
  build();
  attach_rewriting(this, session_.account());
  workspace_ = new WorkspacePanel(this, session_);
  build_keyboard();
  move(50, 50);
  run_creation_sequence();
}

QString MainWindow::title() { return QStringLiteral("智能洗稿助手 - Rewrite Desk"); }

namespace {
std::atomic<int> g_watch_period_ms{0};
}

int MainWindow::watch_period_ms() {
  const int set = g_watch_period_ms.load();
  return set > 0 ? set : 60000;
}

void MainWindow::set_watch_period_ms(int ms) { g_watch_period_ms = ms; }

void MainWindow::build() {
  setStyleSheet(
      styleSheet() +
      QStringLiteral(
          "QLabel#透明标签_用户组 { color: #F3C77B; font-weight: bold; }"
          "QLabel#透明标签_用户名 { color: #E8ECF0; }"
          "QLabel#透明标签_到期时间 { color: #B3362A; }"
          "QLabel#透明标签2 { font-size: 11px; }"
          "QLabel#透明标签3, QLabel#透明标签_到期时间 { font-size: 11px; }"
          "QPushButton#按钮1 { font-size: 12px; }"
          "QLabel#透明标签3, QLabel#透明标签_字数统计, QLabel#透明标签_之后, QLabel#透明标签4 { color: #5C626B; }"
          "QLabel#透明标签_字数说明, QLabel#透明标签_结果字数说明 { color: #8A9099; font-size: 12px; }"
          "QLabel#透明标签_字数统计, QLabel#透明标签_之后 { font-size: 12px; }"
          "QLabel#透明标签_字数统计[excess=\"true\"] { color: #D2452F; }"
          "QTextEdit { background: #FBFAF7; border: 1px solid #E4DED3; border-radius: 6px; padding: 6px;"
          "  color: #2B2F36; font-size: 14px; selection-background-color: #F2C9BF; }"
          "QTextEdit:focus, QLineEdit:focus, QTreeWidget:focus { border-color: #D2452F; }"
          "QLineEdit { background: #FBFAF7; border: 1px solid #E4DED3; border-radius: 6px; padding: 0 8px;"
          "  color: #2B2F36; font-size: 13px; }"
          "QPushButton { color: white; font-size: 13px; font-weight: bold; border: none; border-radius: 6px;"
          "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E0573F, stop:1 #B33624); }"
          "QPushButton:hover { background: #E0573F; }"
          "QPushButton:pressed { background: #9E2F20; }"
          // The keyboard's place on a button: a dark ring inside it.
          "QPushButton:focus { border: 2px solid #2B2F36; }"
          // While its work runs a button takes no click, and looks it.
          "QPushButton:disabled { background: #DDB3AA; color: #F7EDEA; }"
          "QPushButton#按钮_退出登录 { background: transparent; color: #E8ECF0; font-size: 12px; font-weight: normal;"
          "  border: 1px solid #5B6573; border-radius: 4px; }"
          "QPushButton#按钮_退出登录:hover { background: #3A4452; }"
          "QPushButton#按钮_退出登录:focus { border: 2px solid #F3C77B; }"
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

  background_ = place(new skin::PictureBox(this), "背景", 0, 0, kWidth, kHeight);
  background_picture_ = skin::artwork(QStringLiteral("main_background"));
  background_->set_picture(background_picture_);
  background_->setAccessibleName(title());
  add_drag_handle(background_);

  auto* logo = bar_button(this, "图形按钮4", "main_logo", 0, 130);
  logo->setAccessibleName(QStringLiteral("打开网站"));
  connect(logo, &QAbstractButton::clicked, this, &MainWindow::open_site);

  banner_ =
      place(new QLabel(QStringLiteral("WEB网页版智能洗稿工具已上线欢迎使用"), this), "透明标签2", 360, 11, 216, 16);
  banner_->setCursor(Qt::PointingHandCursor);
  banner_->installEventFilter(this);
  // Log-out sits in the bar between the banner and the account's level.
  logout_ = place(new QPushButton(QStringLiteral("退出登录"), this), "按钮_退出登录", 582, 8, 62, 22);
  logout_->setToolTip(QStringLiteral("退出登录，回到登录窗口"));
  logout_->setAutoDefault(true);
  connect(logout_, &QAbstractButton::clicked, this, &MainWindow::request_logout);
  level_ = place(new QLabel(this), "透明标签_用户组", 653, 7, 56, 24);
  level_->setAccessibleName(QStringLiteral("会员等级"));
  account_ = place(new QLabel(this), "透明标签_用户名", 751, 7, 81, 24);
  account_->setAccessibleName(QStringLiteral("账号"));

  check_in_button_ = bar_button(this, "图形按钮1", "main_checkin", 822, 56);
  check_in_button_->setAccessibleName(QStringLiteral("签到"));
  check_in_button_->setFocusPolicy(Qt::TabFocus);
  connect(check_in_button_, &QAbstractButton::clicked, this, &MainWindow::check_in);
  auto* minimise = bar_button(this, "图形按钮2", "main_minimise", 882, 55);
  minimise->setAccessibleName(QStringLiteral("最小化"));
  connect(minimise, &QAbstractButton::clicked, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
  auto* close = bar_button(this, "图形按钮3", "main_close", 944, 58);
  close->setAccessibleName(QStringLiteral("退出程序"));
  close->setToolTip(QStringLiteral("退出程序（Ctrl+Q）"));
  connect(close, &QAbstractButton::clicked, this, &MainWindow::request_quit);

  expiry_ = place(new QLabel(this), "透明标签_到期时间", 816, 735, 176, 24);
  expiry_->setAccessibleName(QStringLiteral("会员到期时间"));
  expiry_->hide();
  place(new QLabel(QStringLiteral("有任何疑问可联系客服QQ：") + QString::fromLatin1(kSupportQq), this), "透明标签3", 11,
        740, 200, 16);

  // Rewriting controls (wired by the rewriting logic).
  input_ = place(new QTextEdit(this), "超级编辑框1", 24, 88, 456, 256);
  input_->setAcceptRichText(false);
  input_->setAccessibleName(QStringLiteral("原文内容"));
  input_->setAccessibleDescription(QStringLiteral("粘贴文章，单次不超过 2000 字；Ctrl+Enter 开始改写"));
  start_ = place(new QPushButton(QStringLiteral("一键智能辅助写作"), this), "按钮1", 370, 349, 109, 29);
  start_->setToolTip(QStringLiteral("开始改写（Ctrl+Enter）"));
  auto* status = place(new QLabel(this), "透明标签4", 257, 414, 113, 14);
  status->setAccessibleName(QStringLiteral("改写状态"));
  output_ = place(new QTextEdit(this), "超级编辑框3", 24, 448, 456, 280);
  output_->setAcceptRichText(false);
  output_->setAccessibleName(QStringLiteral("改写结果"));
  build_count_rows();

  // Title-suggestion controls (wired by the title logic).
  static const struct {
    const char* edit;
    const char* caption;
    const char* caption_text;
    int caption_x, edit_x, y;
  } keywords[] = {
      {"编辑框_关键词1", "透明标签10", "关键词1:", 525, 578, 106},
      {"编辑框_关键词2", "透明标签9", "关键词2:", 759, 813, 106},
      {"编辑框_关键词3", "透明标签8", "关键词3:", 525, 578, 181},
      {"编辑框_关键词4", "透明标签7", "关键词4:", 759, 813, 181},
      {"编辑框_关键词5", "透明标签6", "关键词5:", 523, 578, 250},
      {"编辑框_关键词6", "透明标签5", "关键词6:", 759, 813, 250},
  };
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    const auto& k = keywords[i];
    auto* caption = place(new QLabel(QString::fromUtf8(k.caption_text), this), k.caption, k.caption_x, k.y, 48, 32);
    keywords_[i] = place(new QLineEdit(this), k.edit, k.edit_x, k.y, 160, 32);
    caption->setBuddy(keywords_[i]);
    keywords_[i]->setAccessibleName(caption->text().chopped(1));  // "关键词1"
  }
  // A title kind is chosen from the start: the service lists nothing without one.
  kind_many_ = place(new QRadioButton(QStringLiteral("灵感可参考类型(数量多)"), this), "单选框1", 520, 315, 157, 32);
  kind_many_->setChecked(true);
  kind_few_ = place(new QRadioButton(QStringLiteral("有一定几率爆文(数量少)"), this), "单选框2", 680, 315, 160, 32);
  generate_ = place(new QPushButton(QStringLiteral("生成标题"), this), "按钮_生成标题", 853, 314, 120, 32);
  generate_->setToolTip(QStringLiteral("生成标题（在关键词框中按 Enter）"));
  titles_ = place(new QTreeWidget(this), "超级列表框1", 520, 374, 455, 354);
  titles_->setColumnCount(1);
  titles_->setHeaderHidden(true);
  titles_->setRootIsDecorated(false);
  titles_->setAccessibleName(QStringLiteral("标题建议"));

  watch_timer_ = new QTimer(this);
  watch_timer_->setObjectName(QStringLiteral("时钟1"));
  connect(watch_timer_, &QTimer::timeout, this, &MainWindow::login_watch);
  banner_timer_ = new QTimer(this);
  banner_timer_->setObjectName(QStringLiteral("时钟2"));
  connect(banner_timer_, &QTimer::timeout, this, &MainWindow::change_banner_colour);
}

void MainWindow::build_count_rows() {
  // Each count has its caption beside it in a strip of its own, laid out so the count
  // can grow ("2100/2000 超额啦！") without covering another control. The input's strip
  // ends left of 按钮1 and grows to the left, up to the workspace's buttons of that row
  // (分段改写 ends at 226); over the limit the count carries its own meaning and
  // the caption steps aside. The result's strip ends at the result box's right edge,
  // clear of the status, which grows to the right while the count is blank.
  auto row = [this](const char* name, QRect place_rect, const char* caption_name, const char* count_name,
                    const QString& purpose) {
    auto* strip =
        place(new QWidget(this), name, place_rect.x(), place_rect.y(), place_rect.width(), place_rect.height());
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("字数"), strip);
    caption->setObjectName(QString::fromUtf8(caption_name));
    auto* count = new QLabel(strip);
    count->setObjectName(QString::fromUtf8(count_name));
    count->setAccessibleName(purpose);
    caption->setBuddy(count);
    layout->addStretch(1);
    layout->addWidget(caption);
    layout->addWidget(count);
    strip->setAccessibleName(purpose);
  };
  row("字数栏", QRect(230, 352, 134, 24), "透明标签_字数说明", "透明标签_字数统计", QStringLiteral("原文字数"));
  row("结果字数栏", QRect(372, 412, 108, 24), "透明标签_结果字数说明", "透明标签_之后", QStringLiteral("结果字数"));
}

void MainWindow::build_keyboard() {
  // Tab goes through the work in reading order: the text and the tools under it,
  // the result and its tools, the keywords, the kind, the title button and list, then
  // log-out and check-in. Controls out of sight (the workspace shows some only when
  // they apply) are skipped. The multi-line boxes pass Tab on instead of typing it.
  const auto named = [this](const char* name) { return findChild<QWidget*>(QString::fromUtf8(name)); };
  QList<QWidget*> chain{input_};
  for (const char* name : {"open_file_button", "history_button", "piece_button"}) {
    if (QWidget* w = named(name)) chain << w;
  }
  chain << start_;
  for (const char* name : {"protected_words_button", "compare_button", "piece_stop_button", "piece_resume_button"}) {
    if (QWidget* w = named(name)) chain << w;
  }
  chain << output_;
  for (const char* name : {"compare_view", "show_removed_box", "copy_result_button", "save_result_button"}) {
    if (QWidget* w = named(name)) chain << w;
  }
  for (QLineEdit* keyword : keywords_) chain << keyword;
  chain << kind_many_ << kind_few_ << generate_ << titles_ << logout_ << check_in_button_;
  for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
  for (QTextEdit* box : findChildren<QTextEdit*>(Qt::FindDirectChildrenOnly)) box->setTabChangesFocus(true);

  // Enter on a focused button presses it, as Space does.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(true);
  // Ctrl+Enter in the text starts the rewriting (filtered below); Enter in a keyword
  // box generates titles. Both go through the buttons, so a disabled one stays still.
  input_->installEventFilter(this);
  for (QLineEdit* keyword : keywords_) connect(keyword, &QLineEdit::returnPressed, generate_, &QAbstractButton::click);
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &MainWindow::request_quit);
  input_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::run_creation_sequence() {
  const AccountState& state = session_.account();
  if (!state.is_vip) {
    level_->setText(QStringLiteral("注册会员"));
  } else {
    level_->setText(QStringLiteral("VIP会员"));
    expiry_->setText(QStringLiteral("VIP会员到期时间：") + qstr(state.vip_expiry));
    expiry_->show();
  }
  (new TitlesPanel(this))->start_login();
  make_transparent(kind_many_);
  make_transparent(kind_few_);
  watch_timer_->start(watch_period_ms());
  banner_timer_->start(200);
}

void MainWindow::set_account(const QString& account) {
  account_->setText(account);
  workspace_->set_account(account);
}

QString MainWindow::account() const { return account_->text(); }

void MainWindow::stop_timers() {
  watch_timer_->stop();
  banner_timer_->stop();
}

void MainWindow::request_logout() { emit logout_requested(); }

void MainWindow::request_quit() { session_.update_environment().end_program(); }

void MainWindow::fit_on_screen(QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) fit_to(screen->availableGeometry());
}

void MainWindow::fit_to(const QRect& available) {
  const int height = std::clamp(available.height(), kMinHeight, kHeight);
  shrink_by(kHeight - height);
  // At 50,50 as the window has always opened (measured from the area's corner when
  // the area does not hold that point), moved in as far as the area needs.
  const QPoint preferred = available.contains(QPoint(50, 50)) ? QPoint(50, 50) : available.topLeft() + QPoint(50, 50);
  const int x =
      std::clamp(preferred.x(), available.left(), std::max(available.left(), available.right() + 1 - width()));
  const int y = std::clamp(preferred.y(), available.top(), std::max(available.top(), available.bottom() + 1 - height));
  move(x, y);
}

void MainWindow::shrink_by(int pixels) {
  pixels = std::clamp(pixels, 0, kHeight - kMinHeight);
  if (built_geometry_.isEmpty()) {
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) built_geometry_.insert(w, w->geometry());
  }
  for (auto it = built_geometry_.cbegin(); it != built_geometry_.cend(); ++it) {
    QRect r = it.value();
    if (it.key() == background_) continue;
    if (r.top() >= kElasticBottom) {
      r.translate(0, -pixels);
    } else if (r.top() >= kElasticTop) {
      r.moveTop(std::max(kElasticTop, r.top() - pixels));
    } else if (r.bottom() + 1 >= kElasticBottom) {
      r.setHeight(r.height() - pixels);
    }
    it.key()->setGeometry(r);
  }
  // The background loses the same rows, cut out of the band, not squeezed.
  const int height = kHeight - pixels;
  QPixmap picture(kWidth, height);
  picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, background_picture_, 0, 0, kWidth, kElasticTop);
    painter.drawPixmap(0, kElasticTop, background_picture_, 0, kElasticTop + pixels, kWidth,
                       kHeight - kElasticTop - pixels);
  }
  background_->setGeometry(0, 0, kWidth, height);
  background_->set_picture(pixels == 0 ? background_picture_ : picture);
  setFixedSize(kWidth, height);
}

void MainWindow::login_watch() {
  if (gui_wait_depth() > 0) {
    // Another request of this thread is still waiting; look again right after it.
    QTimer::singleShot(200, this, &MainWindow::login_watch);
    return;
  }
  const Text url = settings::site_root() + kWatchPath + session_.account().csrf_token;
  SharedCookieText* const cookies = &session_.account().session_cookies;
  int status = 0;
  const Bytes raw = run_keeping_ui_alive([&] {
    WebRequestParams params;
    params.method = HttpMethod::Get;
    params.shared_cookies = cookies;
    params.status = &status;
    return web_request(url, params);
  });
  // No answer at all, a server error, or anything that is not the service's JSON (a
  // 404 page, a proxy's page, garbage) says nothing about the login: look again at
  // the next period. Only the service saying so ends the program.
  if (status == 0 || status >= 500) return;
  const std::optional<ServiceAnswer> answer = read_service_answer(to_text(raw));
  if (!answer || answer->code == QLatin1String("0")) return;
  watch_timer_->stop();
  // The program ends without its clean-up: the user's text is kept before and
  // after the box.
  end_program_unasked(session_.update_environment(), QStringLiteral("你的登录已到期，或已在其它地方登录"),
                      [this] { workspace_->save_draft_now(); });
}

void MainWindow::check_in() {
  const Text url = settings::site_root() + kCheckInPath;
  int status = 0;
  SharedCookieText* const cookies = &session_.account().session_cookies;
  const DisabledWhileRunning busy(check_in_button_);
  const Bytes raw = run_keeping_ui_alive(
      [&] {
        WebRequestParams params;
        params.method = HttpMethod::Post;
        params.shared_cookies = cookies;
        params.status = &status;
        return web_request(url, params);
      },
      WaitKind::UserRequest);
  if (status == 0) {
    info_box(network_failure_text());
    return;
  }
  // The check-in answer is read as it comes (UTF-8), without code-page conversion.
  info_box(service_message(to_text(raw)));
}

void MainWindow::change_banner_colour() {
  std::mt19937 generator(
      static_cast<std::mt19937::result_type>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> part(0, 255);
  const int red = part(generator), green = part(generator), blue = part(generator);
  QPalette palette = banner_->palette();
  palette.setColor(QPalette::WindowText, QColor(red, green, blue));
  banner_->setPalette(palette);
}

void MainWindow::open_site() { open_in_browser(qstr(settings::site_root())); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
      start_->click();
      return true;
    }
  }
  if (watched == banner_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    open_site();
    return true;
  }
  return SkinWindow::eventFilter(watched, event);
}

}  // namespace rd::app
