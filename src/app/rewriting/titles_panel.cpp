// SPDX-License-Identifier: MIT
#include "app/rewriting/titles_panel.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QToolTip>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QRadioButton>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/ui/gui_thread.h"
#include "app/service/service_answer.h"
#include "app/ui/qt_text.h"
#include "app/session/shutdown.h"
#include "app/ui/ui_services.h"

namespace rd::app {
namespace {

std::atomic<int> g_running_workers{0};

// Each keyword box with its caption.
const struct {
  const char* edit;
  const char* caption;
  const char* caption_text;
} kKeywords[] = {
    {"编辑框_关键词1", "透明标签10", "关键词1:"}, {"编辑框_关键词2", "透明标签9", "关键词2:"},
    {"编辑框_关键词3", "透明标签8", "关键词3:"},  {"编辑框_关键词4", "透明标签7", "关键词4:"},
    {"编辑框_关键词5", "透明标签6", "关键词5:"},  {"编辑框_关键词6", "透明标签5", "关键词6:"},
};
constexpr char kKindManyName[] = "单选框1";
constexpr char kKindFewName[] = "单选框2";
constexpr char kGenerateName[] = "按钮_生成标题";
constexpr char kListName[] = "超级列表框1";

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

// Runs `call` on the GUI thread after everything the calling worker handed over
// before it.
template <class F>
void on_gui_thread(F call) {
  post_to_gui_thread(QCoreApplication::instance(), std::move(call));
}

void show_message(TitleMessage message, const WideText& service_message) {
  switch (message) {
    case TitleMessage::NetworkFailure:
      info_box(network_failure_text());
      return;
    case TitleMessage::Unreadable:
      info_box(unrecognised_answer_text());
      return;
    case TitleMessage::ServiceMessage:
      info_box(qstr_wide(service_message));
      return;
    case TitleMessage::NoTitles:
    case TitleMessage::NotConfigured:
      info_box(qstr(title_message_text(message)));
      return;
    case TitleMessage::NotCollected:
    case TitleMessage::QuotaUsedUp:
      break;
  }
  message_box({qstr(title_message_text(message)), QStringLiteral("信息："), BoxIcon::None, BoxButtons::Ok});
}

}  // namespace

TitleService& title_service() {
  // Never destroyed: detached workers may still hold it while the process ends.
  static TitleService* const service = [] {
    auto* s = new TitleService;
    add_exit_cleanup_step([s] { s->release(); });
    return s;
  }();
  return *service;
}

void create_title_service() { title_service(); }

TitlesPanel::TitlesPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("titles_panel"));
  setAccessibleName(QStringLiteral("标题建议"));
  // Two keywords a row, each after its caption; then the kind and the button; then
  // the list, which takes the height there is.
  auto* keywords = new QGridLayout;
  keywords->setContentsMargins(0, 0, 0, 0);
  keywords->setHorizontalSpacing(5);
  keywords->setVerticalSpacing(40);
  keywords->setColumnMinimumWidth(2, 11);  // the gap between the two columns
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    const auto& k = kKeywords[i];
    auto* caption = named(new QLabel(QString::fromUtf8(k.caption_text), this), k.caption);
    caption->setFixedSize(48, 32);
    keywords_[i] = named(new QLineEdit(this), k.edit);
    keywords_[i]->setFixedHeight(32);
    keywords_[i]->setMinimumWidth(100);
    caption->setBuddy(keywords_[i]);
    keywords_[i]->setAccessibleName(caption->text().chopped(1));  // "关键词1"
    const int row = static_cast<int>(i / 2);
    const int column = static_cast<int>(i % 2) * 3;
    keywords->addWidget(caption, row, column);
    keywords->addWidget(keywords_[i], row, column + 1);
  }
  // A title kind is chosen from the start: the service lists nothing without one.
  kind1_ = named(new QRadioButton(QStringLiteral("灵感可参考类型(数量多)"), this), kKindManyName);
  kind1_->setChecked(true);
  kind1_->setFixedHeight(32);
  kind2_ = named(new QRadioButton(QStringLiteral("有一定几率爆文(数量少)"), this), kKindFewName);
  kind2_->setFixedHeight(32);
  auto* generate = named(new QPushButton(QStringLiteral("生成标题"), this), kGenerateName);
  generate->setToolTip(QStringLiteral("生成标题（在关键词框中按 Enter）"));
  generate->setFixedSize(120, 32);
  button_ = generate;
  list_ = named(new QTreeWidget(this), kListName);
  list_->setColumnCount(1);
  list_->setHeaderHidden(true);
  list_->setRootIsDecorated(false);
  list_->setAccessibleName(QStringLiteral("标题建议"));
  list_->setMinimumHeight(80);

  auto* kind_row = new QHBoxLayout;
  kind_row->setSpacing(3);
  kind_row->addWidget(kind1_);
  kind_row->addWidget(kind2_);
  kind_row->addStretch(1);
  kind_row->addWidget(generate);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 18, 17, 0);  // right: the window's margin beside the footer
  column->setSpacing(0);
  column->addLayout(keywords);
  column->addSpacing(33);
  column->addLayout(kind_row);
  column->addSpacing(28);
  column->addWidget(list_, 1);

  connect(button_, &QAbstractButton::clicked, this, &TitlesPanel::start_generation);
  if (list_) {
    // A title is taken by a double click, the context menu or Ctrl+C.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { copy_title(item); });
    auto* copy = new QAction(QStringLiteral("复制标题"), list_);
    copy->setObjectName(QStringLiteral("copy_title_action"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { copy_title(list_->currentItem()); });
    list_->addAction(copy);
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    list_->setToolTip(QStringLiteral("双击标题或右键“复制标题”即可复制"));
  }
}

void TitlesPanel::copy_title(QTreeWidgetItem* item) {
  if (!item || !list_) return;
  QGuiApplication::clipboard()->setText(item->text(0));
  QToolTip::showText(list_->viewport()->mapToGlobal(list_->visualItemRect(item).bottomLeft()),
                     QStringLiteral("已复制标题"), list_);
}

int TitlesPanel::running_workers() { return g_running_workers.load(); }

void TitlesPanel::start_login() {
  ++g_running_workers;
  std::thread([] {
    // Nothing may leave this thread: a login that runs out of memory is a failed
    // login, and the next generation logs in again.
    try {
      title_service().login();
    } catch (const std::exception&) {
    }
    --g_running_workers;
  }).detach();
}

Text TitlesPanel::selected_kind() const {
  if (kind1_ && kind1_->isChecked()) return "1";
  if (kind2_ && kind2_->isChecked()) return "2";
  return {};
}

QString no_keyword_text() { return QStringLiteral("请至少输入一个关键词"); }

void TitlesPanel::start_generation() {
  if (generating_) return;  // the running generation shows its outcome first
  // Without a keyword the service has nothing to go on: nothing is sent (each
  // generation counts against the day's quota).
  const bool any_keyword = std::any_of(keywords_.begin(), keywords_.end(),
                                       [](const QLineEdit* box) { return box && !box->text().trimmed().isEmpty(); });
  if (!any_keyword) {
    info_box(no_keyword_text());
    return;
  }
  generating_ = true;
  button_disabled_.emplace(button_);
  if (list_) list_->clear();
  // The worker must not read widgets: the kind and the keywords (as typed) go with it.
  const Text kind = selected_kind();
  TitleKeywords keywords;
  for (std::size_t i = 0; i < keywords_.size(); ++i)
    if (keywords_[i]) keywords[i] = utf8_of(keywords_[i]->text());
  QPointer<TitlesPanel> panel(this);
  QPointer<QWidget> window(qobject_cast<QWidget*>(parent()));
  ++g_running_workers;
  std::thread([panel, window, kind, keywords] {
    BoxOwnerScope owner(window);
    // Nothing may leave this thread: a generation that runs out of memory got no answer.
    TitleGeneration result;
    try {
      result = title_service().generate(kind, keywords);
    } catch (const std::exception&) {
      result = TitleGeneration{{TitleMessage::NetworkFailure}, {}, {}};
    }
    // Each box waits until it is closed, so the titles come after the messages.
    for (const TitleMessage message : result.messages) show_message(message, result.service_message);
    on_gui_thread([panel, titles = result.titles] {
      if (panel) {
        panel->show_titles(titles);
        panel->generating_ = false;
        panel->button_disabled_.reset();
      }
      --g_running_workers;
    });
  }).detach();
}

void TitlesPanel::show_titles(const std::vector<WideText>& titles) {
  if (!list_) return;
  // The rows of this generation replace whatever an earlier click still listed, so
  // two quick clicks never leave a mix of both.
  list_->clear();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(titles.size()));
  for (const WideText& title : titles) rows.append(new QTreeWidgetItem(QStringList{qstr_wide(title)}));
  list_->addTopLevelItems(rows);
}

}  // namespace rd::app
