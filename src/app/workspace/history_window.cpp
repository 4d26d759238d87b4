// SPDX-License-Identifier: MIT
#include "app/workspace/history_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

#include "app/session/history_service.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "skin/screen_fit.h"

namespace rd::app {
namespace {

// Rows asked for per listing; a reply of exactly this many rows is what shows "load more".
constexpr std::size_t kPageSize = 100;
// The pause after the last key before the search runs.
constexpr int kSearchDelayMs = 250;
// Characters of each text the preview shows.
constexpr qsizetype kPreviewChars = 1000;

// The history thread's reply to one listing, carried back to the GUI thread in a single value.
struct PageAnswer {
  bool ok = false;  // false: the history is unavailable
  std::vector<HistorySummary> page;
  std::int64_t total = 0;
  // The store's on/off switch, copied into the check box only when `ok` is true.
  bool enabled = true;
};

// Line breaks become spaces and runs of whitespace collapse, so a multi-line start fits in one
// list cell and one tooltip line.
QString one_line(const std::u16string& text) {
  QString line = qstr_wide(text);
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return line.simplified();
}

// Texts longer than kPreviewChars are cut to that length and marked with an ellipsis; shorter
// texts are shown whole.
QString shortened(const QString& text) {
  return text.size() <= kPreviewChars ? text : text.left(kPreviewChars) + QStringLiteral("……");
}

// Each button gets the same minimum size and an object name that tests and style sheets can find;
// `secondary` is set as a dynamic property that a style sheet can select on.
QPushButton* window_button(QWidget* parent, const char* name, const QString& text, bool secondary) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("secondary", secondary);
  button->setMinimumHeight(30);
  button->setMinimumWidth(84);
  return button;
}

}  // namespace

QString outcome_text(RewriteOutcome outcome) {
  switch (outcome) {
    case RewriteOutcome::Rewritten:
      return QStringLiteral("已改写");
    case RewriteOutcome::Refused:
      return QStringLiteral("被拒绝");
    case RewriteOutcome::Failed:
      return QStringLiteral("失败");
    case RewriteOutcome::Partial:
      return QStringLiteral("部分完成");
  }
  // Reached only for a value outside the four cases; the column is then left blank.
  return {};
}

HistoryWindow::HistoryWindow(HistoryLinks links, HistoryService& history, QWidget* main_window)
    : QWidget(main_window, Qt::Window), links_(std::move(links)), history_(history) {
  setObjectName(QStringLiteral("history_window"));
  setWindowTitle(QStringLiteral("历史记录"));
  // Its own size where the screen has room for it; on a smaller screen (or at a
  // high scale factor) it opens smaller, the list giving up the room.
  resize(760, 560);
  // Runs after resize so the 760×560 request is shrunk to fit the screen when it is too large.
  skin::keep_on_screen(this);
  setStyleSheet(
      QStringLiteral("QWidget#history_window { background: #F5F2EC; }"
                     "QLabel#history_count { color: #5C626B; }"
                     "QTextEdit#history_preview { font-size: 13px; }"
                     "QCheckBox#history_enabled { spacing: 6px; color: #2B2F36; }"
                     "QTreeWidget#history_list::item { height: 30px; }"));

  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("history_search"));
  search_->setPlaceholderText(QStringLiteral("搜索原文或结果里的文字"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumHeight(32);
  enabled_box_ = new QCheckBox(QStringLiteral("保存历史记录"), this);
  enabled_box_->setObjectName(QStringLiteral("history_enabled"));
  // Checked until the first reply, which sets the store's real value without firing
  // set_history_on.
  enabled_box_->setChecked(true);
  enabled_box_->setToolTip(QStringLiteral("关闭后不再保存新的改写记录，已有的记录保留"));

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("history_list"));
  list_->setColumnCount(4);
  list_->setHeaderLabels(
      {QStringLiteral("时间"), QStringLiteral("状态"), QStringLiteral("改写率"), QStringLiteral("原文开头")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAlternatingRowColors(false);
  list_->header()->setStretchLastSection(true);
  list_->setColumnWidth(0, 140);
  list_->setColumnWidth(1, 72);
  list_->setColumnWidth(2, 60);

  preview_ = new QTextEdit(this);
  preview_->setObjectName(QStringLiteral("history_preview"));
  preview_->setReadOnly(true);
  preview_->setFixedHeight(150);
  preview_->setPlaceholderText(QStringLiteral("选中一条记录，在这里查看原文和结果"));

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("history_count"));
  // A long count wraps instead of widening the window past a small screen.
  count_->setWordWrap(true);
  more_ = window_button(this, "history_more", QStringLiteral("加载更多"), true);
  restore_ = window_button(this, "history_restore", QStringLiteral("恢复到编辑框"), false);
  restore_->setMinimumWidth(110);
  copy_ = window_button(this, "history_copy", QStringLiteral("复制结果"), true);
  delete_ = window_button(this, "history_delete", QStringLiteral("删除"), true);
  clear_ = window_button(this, "history_clear", QStringLiteral("清空全部"), true);

  auto* top = new QHBoxLayout;
  top->addWidget(search_, 1);
  top->addSpacing(12);
  top->addWidget(enabled_box_);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(count_);
  bottom->addWidget(more_);
  bottom->addStretch(1);
  bottom->addWidget(restore_);
  bottom->addWidget(copy_);
  bottom->addWidget(delete_);
  bottom->addSpacing(16);
  bottom->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(10);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addWidget(preview_);
  layout->addLayout(bottom);

  search_timer_.setSingleShot(true);
  search_timer_.setInterval(kSearchDelayMs);
  // Each key restarts the single-shot timer, so one refresh runs 250 ms after the last key rather
  // than one per key.
  connect(search_, &QLineEdit::textChanged, this, [this] { search_timer_.start(); });
  connect(&search_timer_, &QTimer::timeout, this, &HistoryWindow::refresh);
  connect(enabled_box_, &QCheckBox::toggled, this, &HistoryWindow::set_history_on);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::show_selected);
  // A double click acts like the restore button on the clicked row, which the click has already
  // selected.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { restore_selected(); });
  connect(more_, &QAbstractButton::clicked, this, &HistoryWindow::load_more);
  connect(restore_, &QAbstractButton::clicked, this, &HistoryWindow::restore_selected);
  connect(copy_, &QAbstractButton::clicked, this, &HistoryWindow::copy_selected);
  connect(delete_, &QAbstractButton::clicked, this, &HistoryWindow::delete_selected);
  connect(clear_, &QAbstractButton::clicked, this, &HistoryWindow::clear_all);

  // Hidden until a reply fills a whole page; show_page decides it after each listing.
  more_->hide();
  update_buttons();
  // The first page is requested at once, so the list may already be filled by the time prepare()
  // or the first show runs.
  refresh();
}

void HistoryWindow::prepare() {
  if (isVisible() || prepared_) return;
  prepared_ = true;
  // Shown once where no screen sees it: polish, layout and the controls' first
  // size and move events all happen now.
  setAttribute(Qt::WA_DontShowOnScreen, true);
  show();
  hide();
  setAttribute(Qt::WA_DontShowOnScreen, false);
  // Drawing waits for a later event-loop pass; with no rows yet, show_page schedules it when the
  // first page arrives.
  if (list_->topLevelItemCount() > 0) QTimer::singleShot(1, this, &HistoryWindow::draw_hidden);
}

void HistoryWindow::draw_hidden() {
  if (drawn_ || isVisible()) return;
  // Drawn once into pictures nobody sees, the list first and the whole window in
  // a later pass: the text shaping and glyphs of the rows and controls (most of a
  // first drawing) are then ready when the window shows.
  if (!list_drawn_) {
    list_drawn_ = true;
    list_->grab();
    QTimer::singleShot(1, this, &HistoryWindow::draw_hidden);
    return;
  }
  drawn_ = true;
  grab();
}

template <class R>
void HistoryWindow::ask(std::function<R(HistoryStore*, const std::u16string& account)> work,
                        std::function<void(R)> done) {
  // The account is read at call time; once the workspace is gone it is empty, and each worker then
  // finds no rows or entry.
  const std::optional<QString> shown = links_.account();
  const std::u16string account = shown ? std::u16string(wide_view(*shown)) : std::u16string();
  // pending_ counts requests whose answer has not arrived yet; busy() reports the window as busy
  // while it is above zero.
  ++pending_;
  history_.call<R>(
      this, [work = std::move(work), account](HistoryStore* store) { return work(store, account); },
      [this, done = std::move(done)](R result) {
        --pending_;
        done(std::move(result));
      });
}

void HistoryWindow::refresh() {
  search_timer_.stop();
  list_page(true);
}

void HistoryWindow::load_more() { list_page(false); }

void HistoryWindow::list_page(bool from_top) {
  // Each listing takes a new generation; an answer whose generation is no longer current is
  // dropped, so a slow earlier search never overwrites a later one.
  const std::uint64_t generation = ++generation_;
  const std::u16string query(wide_view(search_->text().trimmed()));
  // "Load more" continues after the rows already shown: with 100 rows listed, the next page starts
  // at offset 100.
  const std::size_t offset = from_top ? 0 : static_cast<std::size_t>(list_->topLevelItemCount());
  ask<PageAnswer>(
      [query, offset](HistoryStore* store, const std::u16string& account) {
        PageAnswer answer;
        // With no store or no account the reply keeps ok = false, and the window then says the
        // history is unavailable.
        if (!store || account.empty()) return answer;
        answer.page =
            query.empty() ? store->list(account, offset, kPageSize) : store->search(account, query, offset, kPageSize);
        answer.total = store->count(account);
        answer.enabled = store->enabled();
        // A negative count from the store is what marks the history unavailable, even when a page
        // came back.
        answer.ok = answer.total >= 0;
        return answer;
      },
      [this, generation, from_top](PageAnswer answer) {
        if (generation != generation_) return;  // a newer search is on its way
        // total_ is what update_buttons checks to enable "clear all", so a failed listing disables
        // it.
        total_ = answer.ok ? answer.total : 0;
        show_page(generation, from_top, answer.page, answer.ok);
        if (answer.ok) {
          // The blocker keeps setChecked from emitting toggled, which would call set_history_on
          // and start another refresh.
          const QSignalBlocker quiet(enabled_box_);
          enabled_box_->setChecked(answer.enabled);
        }
        if (!answer.ok) {
          count_->setText(QStringLiteral("历史记录不可用"));
        } else if (!answer.enabled) {
          count_->setText(QStringLiteral("历史记录已关闭，新的改写不会保存（共 %1 条）").arg(answer.total));
        } else if (!search_->text().trimmed().isEmpty()) {
          // Counts the rows shown so far, not the matches in the store; a "+" follows when more_
          // is visible, since more rows may exist.
          const int shown = list_->topLevelItemCount();
          count_->setText(shown == 0 ? QStringLiteral("没有找到包含“%1”的记录").arg(search_->text().trimmed())
                                     : QStringLiteral("找到 %1%2 条")
                                           .arg(shown)
                                           .arg(more_->isVisible() ? QStringLiteral("+") : QString()));
        } else {
          count_->setText(answer.total == 0 ? QStringLiteral("还没有历史记录")
                                            : QStringLiteral("共 %1 条").arg(answer.total));
        }
        emit listed();
      });
}

void HistoryWindow::show_page(std::uint64_t generation, bool from_top, const std::vector<HistorySummary>& page,
                              bool ok) {
  // Checked again here, so the rows are only applied for the latest listing.
  if (generation != generation_) return;  // a newer search is on its way
  // A fresh listing replaces the rows and empties the preview; "load more" appends to what is
  // there.
  if (from_top) {
    list_->clear();
    preview_->clear();
  }
  for (const HistorySummary& s : page) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QDateTime::fromSecsSinceEpoch(s.time).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    item->setText(1, outcome_text(s.outcome));
    // A negative rate shows as a dash instead of a percentage.
    item->setText(2, s.change_rate < 0 ? QStringLiteral("—") : QString::number(s.change_rate) + QLatin1Char('%'));
    item->setText(3, one_line(s.input_start));
    item->setToolTip(
        3, QStringLiteral("原文：") + one_line(s.input_start) + QStringLiteral("\n结果：") + one_line(s.result_start));
    // The entry id is stored in the row, and the other actions read it through selected_id().
    item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(s.id));
  }
  // Shown only when a full page came back: 100 rows shows it, 37 rows hides it, and a final full
  // page leaves it shown although the next page is empty.
  more_->setVisible(ok && page.size() == kPageSize);
  // The newest entry is selected from the start, so the preview has something to show.
  if (from_top && list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  update_buttons();
  // A pass of the event loop of its own (a timer: see WorkspacePanel::prepare_history_window).
  if (prepared_ && !drawn_ && !isVisible()) QTimer::singleShot(1, this, &HistoryWindow::draw_hidden);
}

std::int64_t HistoryWindow::selected_id() const {
  const QList<QTreeWidgetItem*> items = list_->selectedItems();
  // Zero stands for "nothing selected"; every action checks for it before asking the store.
  return items.isEmpty() ? 0 : items.first()->data(0, Qt::UserRole).toLongLong();
}

void HistoryWindow::show_selected() {
  update_buttons();
  const std::int64_t id = selected_id();
  // Every selection change takes a new number, so only the answer for the latest selection reaches
  // the preview.
  const std::uint64_t asked = ++preview_asked_;
  if (id == 0) {
    preview_->clear();
    return;
  }
  ask<std::optional<HistoryEntry>>(
      [id](HistoryStore* store, const std::u16string& account) {
        return store ? store->get(account, id) : std::nullopt;
      },
      [this, asked](std::optional<HistoryEntry> entry) {
        if (asked != preview_asked_) return;
        if (!entry) {
          preview_->clear();
          return;
        }
        preview_->setPlainText(QStringLiteral("原文：\n") + shortened(qstr_wide(entry->input)) +
                               QStringLiteral("\n\n结果：\n") + shortened(qstr_wide(entry->result)));
      });
}

void HistoryWindow::with_selected_entry(std::function<void(const HistoryEntry&)> use) {
  const std::int64_t id = selected_id();
  if (id == 0) return;
  ask<std::optional<HistoryEntry>>(
      [id](HistoryStore* store, const std::u16string& account) {
        return store ? store->get(account, id) : std::nullopt;
      },
      [this, use = std::move(use)](std::optional<HistoryEntry> entry) {
        // A missing entry is reported and the list reloaded, so the vanished row disappears.
        if (!entry) {
          // Deleted meanwhile (another window, or the per-account limit).
          info_box(QStringLiteral("这条记录已经不存在了。"));
          refresh();
          return;
        }
        use(*entry);
      });
}

void HistoryWindow::restore_selected() {
  with_selected_entry([this](const HistoryEntry& entry) {
    // The main window is brought forward only when an account is still there and the restore
    // reports it took the texts.
    if (links_.account() && links_.restore(qstr_wide(entry.input), qstr_wide(entry.result))) {
      if (QWidget* main = parentWidget()) {
        main->raise();
        main->activateWindow();
      }
    }
  });
}

void HistoryWindow::copy_selected() {
  with_selected_entry([this](const HistoryEntry& entry) {
    if (entry.result.empty()) {
      info_box(QStringLiteral("这条记录没有改写结果。"));
    } else {
      QGuiApplication::clipboard()->setText(qstr_wide(entry.result));
      count_->setText(QStringLiteral("已复制到剪贴板"));
    }
  });
}

void HistoryWindow::delete_selected() {
  const std::int64_t id = selected_id();
  if (id == 0) return;
  // The answer is not inspected; the list is reloaded either way to show what the store now holds.
  ask<bool>([id](HistoryStore* store, const std::u16string& account) { return store && store->remove(account, id); },
            [this](bool) { refresh(); });
}

void HistoryWindow::clear_all() {
  // clearing_ blocks a second clear while one is running, and nothing is asked when no account is
  // left.
  if (clearing_ || !links_.account()) return;
  if (message_box({QStringLiteral("确定要清空全部历史记录吗？清空后无法恢复。"), QStringLiteral("询问"),
                   BoxIcon::Question, BoxButtons::OkCancel}) != BoxAnswer::Ok) {
    return;
  }
  // Set before the request so update_buttons disables every action until the clear answers.
  clearing_ = true;
  count_->setText(QStringLiteral("正在清空……"));
  update_buttons();
  // Seconds for a full history: on the history's thread, like everything else.
  ask<bool>([](HistoryStore* store, const std::u16string& account) { return store && store->clear(account); },
            [this](bool cleared) {
              clearing_ = false;
              if (!cleared) info_box(QStringLiteral("清空失败，历史记录暂时无法写入。"));
              refresh();
            });
}

void HistoryWindow::set_history_on(bool on) {
  // The account is ignored here; the switch is set on the store as a whole, and the refresh shows
  // its new state.
  ask<bool>([on](HistoryStore* store, const std::u16string&) { return store && store->set_enabled(on); },
            [this](bool) { refresh(); });
}

void HistoryWindow::update_buttons() {
  const bool selected = selected_id() != 0;
  restore_->setEnabled(selected && !clearing_);
  copy_->setEnabled(selected && !clearing_);
  delete_->setEnabled(selected && !clearing_);
  // "Clear all" needs entries at the last listing; the per-entry actions need a selection, and all
  // are off while a clear runs.
  clear_->setEnabled(!clearing_ && total_ > 0);
}

}  // namespace rd::app
