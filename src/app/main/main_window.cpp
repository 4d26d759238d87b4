// SPDX-License-Identifier: MIT
#include "app/main/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QGridLayout>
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
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "app/session/session.h"
#include "app/ui/keep_painting.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/piece_rewriting.h"
#include "app/rewriting/result_compare.h"
#include "app/rewriting/rewriting.h"
#include "app/session/shutdown.h"
#include "app/rewriting/titles_panel.h"
#include "app/ui/ui_services.h"
#include "app/ui/window_look.h"
#include "app/workspace/workspace_panel.h"
#include "platform/settings.h"
#include "site/login.h"
#include "skin/screen_fit.h"
#include "skin/transparent.h"
#include "web/text_helpers.h"
#include "web/web_request.h"

namespace rd::app {
namespace {

// The top bar's height in the background picture.
constexpr int kBarHeight = 38;
// The rewriting panel's least height when the titles lie under it.
constexpr int kNarrowRewritingHeight = 330;
// The space above the panels: the headings of the background picture in two
// columns; in one column, where they are not drawn, a little.
constexpr int kWideTop = 50;
constexpr int kNarrowTop = 10;
// The least height of the panels' area in two columns; in one column it is taller
// by the space the headings leave, so the window's minimum stays the same.
constexpr int kAreaMinimumHeight = 120;

// Customer-service number shown in the footer.
const char kSupportQq[] = "800012345";

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

// `picture` with its rows [top, bottom) stretched (or squeezed) by `extra` rows; the
// rows above and below keep their size.
QPixmap stretch_rows(const QPixmap& picture, int top, int bottom, int extra) {
  const int band = std::max(1, bottom - top + extra);
  QPixmap out(picture.width(), picture.height() - (bottom - top) + band);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.drawPixmap(0, 0, picture, 0, 0, picture.width(), top);
  painter.drawPixmap(QRect(0, top, picture.width(), band), picture, QRect(0, top, picture.width(), bottom - top));
  painter.drawPixmap(0, top + band, picture, 0, bottom, picture.width(), picture.height() - bottom);
  return out;
}

QPixmap stretch_columns(const QPixmap& picture, int left, int right, int extra) {
  const int band = std::max(1, right - left + extra);
  QPixmap out(picture.width() - (right - left) + band, picture.height());
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.drawPixmap(0, 0, picture, 0, 0, left, picture.height());
  painter.drawPixmap(QRect(left, 0, band, picture.height()), picture, QRect(left, 0, right - left, picture.height()));
  painter.drawPixmap(left + band, 0, picture, right, 0, picture.width() - right, picture.height());
  return out;
}

skin::PictureButton* bar_button(QWidget* parent, const char* name, const char* picture, int w) {
  auto* button = named(new skin::PictureButton(parent), name);
  button->setFixedSize(w, 38);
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
          "QProgressBar#piece_progress::chunk { background: #F2C9BF; border-radius: 4px; }"
          // The panels' scroll area shows the background picture through it.
          "QScrollArea#work_area, QScrollArea#work_area > QWidget#qt_scrollarea_viewport,"
          "  QWidget#work_area_content { background: transparent; }"));

  // The frameless window's fixed size gives way to its layout: it opens at
  // kWidth x kHeight and goes no smaller than its controls need.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

  // The background lies under everything, stretched over the whole window.
  background_ = named(new skin::PictureBox(this), "背景");
  background_picture_ = skin::artwork(QStringLiteral("main_background"));
  background_->set_picture(background_picture_);
  background_->setAccessibleName(title());
  background_->setGeometry(rect());
  background_->installEventFilter(this);
  add_drag_handle(background_);

  auto* logo = bar_button(this, "图形按钮4", "main_logo", 130);
  logo->setAccessibleName(QStringLiteral("打开网站"));
  connect(logo, &QAbstractButton::clicked, this, &MainWindow::open_site);

  banner_ = named(new QLabel(QStringLiteral("WEB网页版智能洗稿工具已上线欢迎使用"), this), "透明标签2");
  banner_->setFixedHeight(16);
  banner_->setCursor(Qt::PointingHandCursor);
  banner_->installEventFilter(this);
  // Log-out sits in the bar between the banner and the account's level.
  logout_ = named(new QPushButton(QStringLiteral("退出登录"), this), "按钮_退出登录");
  logout_->setFixedSize(62, 22);
  logout_->setToolTip(QStringLiteral("退出登录，回到登录窗口"));
  logout_->setAutoDefault(true);
  connect(logout_, &QAbstractButton::clicked, this, &MainWindow::request_logout);
  level_ = named(new QLabel(this), "透明标签_用户组");
  level_->setFixedHeight(24);
  level_->setMinimumWidth(56);
  level_->setAccessibleName(QStringLiteral("会员等级"));
  account_ = named(new QLabel(this), "透明标签_用户名");
  account_->setFixedHeight(24);
  account_->setMinimumWidth(81);
  account_->setAccessibleName(QStringLiteral("账号"));

  check_in_button_ = bar_button(this, "图形按钮1", "main_checkin", 56);
  check_in_button_->setAccessibleName(QStringLiteral("签到"));
  check_in_button_->setFocusPolicy(Qt::TabFocus);
  connect(check_in_button_, &QAbstractButton::clicked, this, &MainWindow::check_in);
  auto* minimise = bar_button(this, "图形按钮2", "main_minimise", 55);
  minimise->setAccessibleName(QStringLiteral("最小化"));
  connect(minimise, &QAbstractButton::clicked, this, [this] { setWindowState(windowState() | Qt::WindowMinimized); });
  auto* close = bar_button(this, "图形按钮3", "main_close", 58);
  close->setAccessibleName(QStringLiteral("退出程序"));
  close->setToolTip(QStringLiteral("退出程序（Ctrl+Q）"));
  connect(close, &QAbstractButton::clicked, this, &MainWindow::request_quit);

  expiry_ = named(new QLabel(this), "透明标签_到期时间");
  expiry_->setFixedHeight(24);
  expiry_->setAccessibleName(QStringLiteral("会员到期时间"));
  expiry_->hide();
  auto* support = named(new QLabel(QStringLiteral("有任何疑问可联系客服QQ：") + QString::fromLatin1(kSupportQq), this),
                        "透明标签3");
  support->setFixedHeight(16);

  // The two work areas; the workspace's tools join the rewriting panel's rows.
  rewriting_ = new RewritingPanel(this);
  attach_rewriting(rewriting_, session_.account());
  workspace_ = new WorkspacePanel(*rewriting_, session_);
  titles_ = new TitlesPanel(this);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  bar->addWidget(logo);
  bar->addStretch(230);
  bar->addWidget(banner_, 0, Qt::AlignVCenter);
  bar->addSpacing(6);
  bar->addWidget(logout_, 0, Qt::AlignVCenter);
  bar->addSpacing(9);
  bar->addWidget(level_, 0, Qt::AlignVCenter);
  bar->addStretch(25);
  bar->addWidget(account_, 0, Qt::AlignVCenter);
  bar->addSpacing(4);
  bar->addWidget(check_in_button_);
  bar->addSpacing(4);
  bar->addWidget(minimise);
  bar->addSpacing(7);
  bar->addWidget(close);

  // The two columns, each with its footer: the support line and the result's tools
  // under the rewriting, the membership's expiry under the titles.
  left_footer_ = new QHBoxLayout;
  left_footer_->setSpacing(4);
  left_footer_->addWidget(support, 0, Qt::AlignBottom);
  left_footer_->addStretch(1);
  left_footer_->addWidget(workspace_->compare()->removed_box());
  left_footer_->addWidget(workspace_->copy_button());
  left_footer_->addWidget(workspace_->save_button());
  right_footer_ = new QHBoxLayout;
  right_footer_->setSpacing(4);
  right_footer_->addStretch(1);
  right_footer_->addWidget(expiry_);
  // The frameless window is resized by its corner.
  auto* grip = new QSizeGrip(this);
  grip->setObjectName(QStringLiteral("size_grip"));
  grip->setAccessibleName(QStringLiteral("调整窗口大小"));
  right_footer_->addWidget(grip, 0, Qt::AlignBottom);

  // The panels scroll where the window is too small for them; the background
  // picture shows through the area.
  work_area_ = named(new QScrollArea(this), "work_area");
  work_area_->setAccessibleName(QStringLiteral("工作区"));
  work_area_->setFrameShape(QFrame::NoFrame);
  work_area_->setFocusPolicy(Qt::NoFocus);
  work_area_->setWidgetResizable(true);
  work_area_->viewport()->setAutoFillBackground(false);
  auto* content = named(new QWidget, "work_area_content");
  content->setAccessibleName(QStringLiteral("工作区内容"));
  content->setAutoFillBackground(false);
  // The picture follows the panels: the area lays them out after the window's resize.
  content->installEventFilter(this);
  body_ = new QGridLayout(content);
  body_->setHorizontalSpacing(40);
  body_->setVerticalSpacing(8);
  work_area_->setWidget(content);

  auto* work_frame = new QVBoxLayout;
  work_frame->addWidget(work_area_);
  work_frame_ = work_frame;
  arrange(false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setSizeConstraint(QLayout::SetMinimumSize);
  column->addLayout(bar);
  column->addLayout(work_frame, 1);
  background_->lower();
  resize(kWidth, kHeight);
  // Laid out now, so the controls have their places before the window first shows;
  // the hidden area learns its size only as it shows, so the panels take it here.
  column->activate();
  content->resize(content->minimumSizeHint().expandedTo(work_area_->maximumViewportSize()));
  body_->activate();

  watch_timer_ = new QTimer(this);
  watch_timer_->setObjectName(QStringLiteral("时钟1"));
  connect(watch_timer_, &QTimer::timeout, this, &MainWindow::login_watch);
  banner_timer_ = new QTimer(this);
  banner_timer_->setObjectName(QStringLiteral("时钟2"));
  connect(banner_timer_, &QTimer::timeout, this, &MainWindow::change_banner_colour);
}

void MainWindow::build_keyboard() {
  // Tab goes through the work in reading order: the text and the tools under it,
  // the result and its tools, the keywords, the kind, the title button and list, then
  // log-out and check-in. Controls out of sight (the workspace shows some only when
  // they apply) are skipped. The multi-line boxes pass Tab on instead of typing it.
  const ResultCompare* compare = workspace_->compare();
  const PieceRewriting* pieces = workspace_->pieces();
  QList<QWidget*> chain{rewriting_->input(),       workspace_->open_button(), workspace_->history_button(),
                        pieces->button(),          rewriting_->start(),       workspace_->words_button(),
                        compare->toggle(),         pieces->stop_button(),     pieces->resume_button(),
                        rewriting_->output(),      compare->view(),           compare->removed_box(),
                        workspace_->copy_button(), workspace_->save_button()};
  for (std::size_t i = 0; i < TitlesPanel::keyword_count(); ++i) chain << titles_->keyword(i);
  chain << titles_->kind_many() << titles_->kind_few() << titles_->generate() << titles_->titles() << logout_
        << check_in_button_;
  for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
  for (QTextEdit* box : {rewriting_->input(), rewriting_->output(), compare->view()}) box->setTabChangesFocus(true);

  // Enter on a focused button presses it, as Space does.
  for (QWidget* w : chain) {
    if (auto* button = qobject_cast<QPushButton*>(w)) button->setAutoDefault(true);
  }
  // Ctrl+Enter in the text starts the rewriting (filtered below); Enter in a keyword
  // box generates titles. Both go through the buttons, so a disabled one stays still.
  rewriting_->input()->installEventFilter(this);
  for (std::size_t i = 0; i < TitlesPanel::keyword_count(); ++i)
    connect(titles_->keyword(i), &QLineEdit::returnPressed, titles_->generate(), &QAbstractButton::click);
  // The area scrolls to what takes the focus, coming from the bar as from inside it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && work_area_->widget()->isAncestorOf(now)) work_area_->ensureWidgetVisible(now);
  });
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
          &MainWindow::request_quit);
  rewriting_->input()->setFocus(Qt::OtherFocusReason);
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
  titles_->start_login();
  make_transparent(titles_->kind_many());
  make_transparent(titles_->kind_few());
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
  if (isMaximized()) return;
  // The minimum size of the controls as they will show (styled), not as first made.
  ensurePolished();
  layout()->activate();
  // At 50,50 as the window has always opened (measured from the area's corner when
  // the area does not hold that point), moved in and made smaller as the area needs.
  const QPoint preferred = available.contains(QPoint(50, 50)) ? QPoint(50, 50) : available.topLeft() + QPoint(50, 50);
  const QSize extra = frameGeometry().size() - size();
  const QRect frame =
      skin::fit_frame(QRect(preferred, QSize(kWidth, kHeight) + extra), minimumSize() + extra, available);
  const QPoint inside = geometry().topLeft() - frameGeometry().topLeft();
  setGeometry(QRect(frame.topLeft() + inside, frame.size() - extra));
}

void MainWindow::arrange(bool one_column) {
  one_column_ = one_column;
  body_->removeWidget(rewriting_);
  body_->removeWidget(titles_);
  body_->removeItem(left_footer_);
  body_->removeItem(right_footer_);
  for (int row = 0; row < body_->rowCount(); ++row) body_->setRowStretch(row, 0);
  for (int col = 0; col < body_->columnCount(); ++col) body_->setColumnStretch(col, 0);
  if (one_column) {
    // The titles under the rewriting: the text boxes keep a height to write in, and
    // the area scrolls to the rest. The headings of the background picture are not
    // drawn here, so the area begins just under the bar.
    body_->addWidget(rewriting_, 0, 0);
    body_->addLayout(left_footer_, 1, 0);
    body_->addWidget(titles_, 2, 0);
    body_->addLayout(right_footer_, 3, 0);
    body_->setColumnStretch(0, 1);
    body_->setRowStretch(0, 1);
    work_frame_->setContentsMargins(11, kNarrowTop, 7, 2);
    body_->setContentsMargins(0, 0, 6, 0);  // clear of the scroll bar
    work_area_->setMinimumHeight(kAreaMinimumHeight + kWideTop - kNarrowTop);
  } else {
    body_->addWidget(rewriting_, 0, 0);
    body_->addWidget(titles_, 0, 1);
    body_->addLayout(left_footer_, 1, 0);
    body_->addLayout(right_footer_, 1, 1);
    body_->setColumnStretch(0, 469);
    body_->setColumnStretch(1, 472);
    body_->setRowStretch(0, 1);
    rewriting_->setMinimumHeight(0);
    work_frame_->setContentsMargins(11, kWideTop, 7, 2);
    body_->setContentsMargins(0, 0, 0, 0);
    work_area_->setMinimumHeight(kAreaMinimumHeight);
  }
}

void MainWindow::arrange_for_size() {
  if (!one_column_) {
    // Measured again each time: the panels' needs change with what they show.
    const QMargins margins = work_frame_->contentsMargins();
    two_columns_ = body_->totalMinimumSize().grownBy(margins) +
                   QSize(0, height() - work_area_->height() - margins.top() - margins.bottom());
  }
  // Where the height is short the area's scroll bar takes a strip of the width.
  const int bar_width = height() < two_columns_.height() ? work_area_->verticalScrollBar()->sizeHint().width() : 0;
  const bool one_column = width() < two_columns_.width() + bar_width;
  if (one_column != one_column_) {
    arrange(one_column);
    layout()->activate();
  }
  if (one_column_) {
    // The text and the result take the area's first screenful, as they take the
    // window's height in two columns; the titles are scrolled to under them.
    const int first_screen = work_area_->height() - left_footer_->minimumSize().height() - body_->verticalSpacing();
    rewriting_->setMinimumHeight(std::max(kNarrowRewritingHeight, first_screen));
  }
  body_->activate();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  arrange_for_size();
  fit_background();
  SkinWindow::resizeEvent(event);
}

void MainWindow::fit_background() {
  background_->setGeometry(rect());
  if (one_column_ && !background_picture_.isNull()) {
    // One column: the bar, and the card's plain colour under it.
    QPixmap whole(size());
    whole.fill(background_picture_.toImage().pixelColor(kWidth / 4, kHeight / 2));
    QPainter painter(&whole);
    painter.drawPixmap(QRect(0, 0, width(), kBarHeight), background_picture_, QRect(0, 0, kWidth, kBarHeight));
    painter.end();
    background_->set_picture(whole);
    return;
  }
  const int extra_height = height() - kHeight;
  const int extra_width = width() - kWidth;
  if (background_picture_.isNull() || (extra_height == 0 && extra_width == 0)) {
    background_->set_picture(background_picture_);
    return;
  }
  // The picture's cards and headings stay with the controls they frame: each column
  // is stretched inside its boxes (the rows and columns of plain box), as the layout
  // gives the boxes the room; the bar, the headings and the footer keep their size.
  // The window is laid out before it hears of the resize.
  constexpr int kSplit = 500;  // between the two columns
  const int extra_input = std::clamp(rewriting_->input()->height() - 256, -190, extra_height + 190);
  const int extra_left = rewriting_->width() - 469;
  QPixmap left = background_picture_.copy(0, 0, kSplit, kHeight);
  left = stretch_rows(left, 480, 700, extra_height - extra_input);
  left = stretch_rows(left, 120, 320, extra_input);
  left = stretch_columns(left, 120, 300, extra_left);
  QPixmap right = background_picture_.copy(kSplit, 0, kWidth - kSplit, kHeight);
  right = stretch_rows(right, 400, 700, extra_height);
  right = stretch_columns(right, 140, 320, extra_width - extra_left);
  QPixmap whole(size());
  whole.fill(Qt::transparent);
  QPainter painter(&whole);
  painter.drawPixmap(0, 0, left);
  painter.drawPixmap(left.width(), 0, right);
  painter.end();
  background_->set_picture(whole);
}

void MainWindow::login_watch() {
  if (gui_wait_depth() > 0) {
    // Another request of this thread is still waiting; look again right after it.
    QTimer::singleShot(200, this, &MainWindow::login_watch);
    return;
  }
  // A look that learns nothing (no answer, a server error, a page that is not the
  // service's) keeps watching; only the service saying so ends the program.
  const site::WatchVerdict verdict =
      site::watch_login(settings::site_root(), session_.account().csrf_token, session_.account().session_cookies,
                        [](const Text& url, const WebRequestParams& params) {
                          return run_keeping_ui_alive([&] { return web_request(url, params); });
                        });
  if (verdict != site::WatchVerdict::LoggedOut) return;
  watch_timer_->stop();
  // The program ends without its clean-up: the user's text is kept before and
  // after the box.
  end_program_unasked(session_.update_environment(), QStringLiteral("你的登录已到期，或已在其它地方登录"),
                      [this] { workspace_->save_draft_now(); });
}

void MainWindow::check_in() {
  const DisabledWhileRunning busy(check_in_button_);
  const WideText message = site::check_in(
      settings::site_root(), session_.account().session_cookies, [](const Text& url, const WebRequestParams& params) {
        return run_keeping_ui_alive([&] { return web_request(url, params); }, WaitKind::UserRequest);
      });
  info_box(qstr_wide(message));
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
  if (watched == rewriting_->input() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
      rewriting_->start()->click();
      return true;
    }
  }
  if (watched == banner_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    open_site();
    return true;
  }
  if (work_area_ && watched == work_area_->widget() && event->type() == QEvent::Resize) fit_background();
  // A double click on the background maximises the frameless window, or brings it back.
  if (watched == background_ && event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    setWindowState(windowState() ^ Qt::WindowMaximized);
    return true;
  }
  return SkinWindow::eventFilter(watched, event);
}

}  // namespace rd::app
