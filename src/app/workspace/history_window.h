// SPDX-License-Identifier: MIT
#pragma once
// The history window, opened from the main window's history_button: the account's
// rewritings newest first with the start of each text, a search that runs as the
// user types (after a short pause, on the history's thread), and for the selected
// entry: restore into the two boxes, copy the result, delete; clear all (after a
// question) and the switch that turns the history off.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "workspace/history_store.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QTreeWidget;

namespace rd::app {

class HistoryService;

// What the history window reaches of the workspace it belongs to.
struct HistoryLinks {
  // The account whose history is shown; none once the workspace is gone (the
  // window then changes nothing).
  std::function<std::optional<QString>()> account;
  // Puts an entry's input and result back into the boxes; true when it did.
  std::function<bool(const QString& input, const QString& result)> restore;
};

// What the list says of an outcome: "已改写", "被拒绝", "失败", "部分完成".
QString outcome_text(RewriteOutcome outcome);

class HistoryWindow : public QWidget {
  Q_OBJECT
 public:
  // `history` outlives the window.
  HistoryWindow(HistoryLinks links, HistoryService& history, QWidget* main_window);

  // While hidden: styles and sizes worked out now, so that showing it later does
  // not wait for them (the list fills in on its own as the first page comes).
  void prepare();
  // Made ahead and drawn once while hidden (the stall benchmark waits for it).
  bool ready_ahead() const { return drawn_; }
  // Lists again from the top for the search in the box.
  void refresh();
  // The next page of the list.
  void load_more();
  // For the selected entry.
  void restore_selected();
  void copy_selected();
  void delete_selected();
  // Asks, then removes every entry of the account.
  void clear_all();
  void set_history_on(bool on);

  // True while an answer of the history's thread is awaited (tests wait for false).
  bool busy() const { return pending_ > 0 || search_timer_.isActive(); }

 signals:
  // The list shows the answer to the latest search.
  void listed();

 private:
  template <class R>
  void ask(std::function<R(HistoryStore*, const std::u16string& account)> work, std::function<void(R)> done);
  void list_page(bool from_top);
  void show_page(std::uint64_t generation, bool from_top, const std::vector<HistorySummary>& page, bool ok);
  void show_selected();
  void update_buttons();
  void draw_hidden();
  std::int64_t selected_id() const;
  // Reads the selected entry off the GUI thread and hands it to `use`; says so when
  // it no longer exists.
  void with_selected_entry(std::function<void(const HistoryEntry&)> use);

  HistoryLinks links_;
  HistoryService& history_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QTextEdit* preview_ = nullptr;
  QLabel* count_ = nullptr;
  QCheckBox* enabled_box_ = nullptr;
  QAbstractButton* restore_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  QAbstractButton* clear_ = nullptr;
  QAbstractButton* more_ = nullptr;
  QTimer search_timer_;
  std::uint64_t generation_ = 0;  // of the latest list or search asked for
  std::uint64_t preview_asked_ = 0;
  std::int64_t total_ = 0;  // the account's entries at the last listing
  int pending_ = 0;
  bool prepared_ = false;  // made hidden ahead of its first showing
  bool list_drawn_ = false;
  bool drawn_ = false;  // its controls and rows drawn once
  bool clearing_ = false;
};

}  // namespace rd::app
