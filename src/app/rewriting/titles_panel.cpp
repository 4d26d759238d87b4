// SPDX-License-Identifier: MIT
#include "app/rewriting/titles_panel.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QToolTip>
#include <QCoreApplication>
#include <QLineEdit>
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

const char* const kKeywordBoxes[] = {"编辑框_关键词1", "编辑框_关键词2", "编辑框_关键词3",
                                     "编辑框_关键词4", "编辑框_关键词5", "编辑框_关键词6"};

template <class W>
W* child(QWidget* window, const char* name) {
  return window->findChild<W*>(QString::fromUtf8(name));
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

TitlesPanel::TitlesPanel(QWidget* window) : QObject(window) {
  list_ = child<QTreeWidget>(window, "超级列表框1");
  kind1_ = child<QRadioButton>(window, "单选框1");
  kind2_ = child<QRadioButton>(window, "单选框2");
  for (std::size_t i = 0; i < keywords_.size(); ++i) keywords_[i] = child<QLineEdit>(window, kKeywordBoxes[i]);
  button_ = child<QAbstractButton>(window, "按钮_生成标题");
  if (button_) connect(button_, &QAbstractButton::clicked, this, &TitlesPanel::start_generation);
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
