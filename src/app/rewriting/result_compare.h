// SPDX-License-Identifier: MIT
#pragma once
// What the rewriting changed, beside the result box 超级编辑框3: a toggle between the
// plain result and a compare view (the service's new words highlighted, kept words
// plain, optionally the original's removed words struck through), and the change
// rate beside the status ("改写率 42%").
//
// 超级编辑框3 always keeps the plain result, so copying, saving, the count and the
// drafts never see the compare view's marks. The diff and the compare view's document
// are made on a worker thread of their own: the GUI thread only swaps the finished
// document in, so a long result never holds the window.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>

#include "app/ui/worker_queue.h"
#include "workspace/history_store.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QTextDocument;
class QTextEdit;
class QWidget;

namespace rd::app {

// "改写率 42%".
QString change_rate_text(int percent);
// Shown instead of the change rate while the result belongs to an earlier text than
// the input box's: "上次结果".
QString earlier_result_text();

class RewritingPanel;

class ResultCompare : public QObject {
  Q_OBJECT
 public:
  // Makes the controls (compare_button, change_rate_label and compare_view in
  // `panel`'s rows; show_removed_box, for the window to place under the panel) and
  // follows 超级编辑框3.
  explicit ResultCompare(RewritingPanel& panel);
  ~ResultCompare() override;

  // The text the current result is a rewriting of. Without one the input box's text
  // is taken. Set it before, or in the same turn of the event loop as, the result.
  void set_original(const QString& original);
  QString original() const { return original_; }
  // The result's original is not known (a draft whose result was made of an earlier
  // text): it shows as the earlier text's until a new result comes.
  void set_original_unknown();
  // Whether the result is a rewriting of the input box's text (or the box is empty).
  bool belongs_to_input() const;
  // While the result box holds `result`, its text from `rest_begin` on is the original
  // that a stopped or failed run in pieces did not rewrite; the compare view marks
  // it. A negative `rest_begin`: all of it is rewritten.
  void set_unrewritten(const QString& result, int rest_begin);
  // Whether "上次结果" is shown in place of the change rate.
  bool earlier_shown() const { return earlier_; }

  // Shows the compare view instead of the plain result, or the plain result again.
  void show_compare(bool on);
  bool compare_shown() const;
  // The account's protected words: coloured where the result holds them.
  void set_protected_words(ProtectedWordsSetting words);
  // Whether the compare view shows the original's removed words, struck through.
  void show_removed(bool on);

  // The change rate shown (-1: none, as for an empty result).
  int change_rate() const { return rate_; }
  // True while a comparison asked for has not been shown yet (tests wait for false).
  bool busy() const { return asked_ != shown_; }

  // Hides or shows the toggle and the change rate (a run in pieces shows its
  // progress in their place).
  void set_controls_visible(bool visible);

  QAbstractButton* toggle() const { return toggle_; }  // compare_button
  QTextEdit* view() const { return view_; }            // compare_view
  QCheckBox* removed_box() const { return removed_box_; }

 signals:
  void updated();

 private:
  void schedule();
  void compute();
  void take(quint64 generation, QTextDocument* document, int rate);
  void input_changed();
  void show_rate(int rate, bool earlier);

  QPointer<QWidget> window_;
  QTextEdit* output_ = nullptr;  // 超级编辑框3
  QTextEdit* input_ = nullptr;   // 超级编辑框1
  QTextEdit* view_ = nullptr;    // compare_view
  QAbstractButton* toggle_ = nullptr;
  QCheckBox* removed_box_ = nullptr;
  QLabel* rate_label_ = nullptr;
  QString original_;
  ProtectedWordsSetting words_;
  bool original_set_ = false;
  bool controls_visible_ = true;
  int rate_ = -1;
  bool earlier_ = false;
  int computed_rate_ = -1;  // of the comparison shown, also while it shows as earlier
  QString unrewritten_result_;
  int unrewritten_from_ = -1;
  QTimer debounce_;
  quint64 asked_ = 0;
  quint64 shown_ = 0;
  std::atomic<quint64> latest_{0};
  WorkerQueue worker_;  // last member: its thread ends before the rest goes
};

}  // namespace rd::app
