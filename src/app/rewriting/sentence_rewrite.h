// SPDX-License-Identifier: MIT
#pragma once
// "重新改写这句" in the result box: the sentence at the cursor (or the selection)
// sent once more, from the box's context menu or with Ctrl+R, and its rewriting put
// in its place as one edit, so Ctrl+Z brings the old wording back. Protected words
// of the old sentence are put back into the new one.
//
// One press, one request: while a sentence is out, another press sends nothing.
// When the answer comes, the box must still hold the old sentence at its place; if
// it was edited meanwhile, or the service refused or failed, the old sentence stays
// and the reason goes to the status.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "workspace/history_store.h"
#include "workspace/sentence_span.h"

class QAction;
class QMenu;
class QTextEdit;

namespace rd::app {

class SentenceRewrite : public QObject {
  Q_OBJECT

 public:
  // The answer of one request: the rewriting, or nullopt and what to tell the user.
  using Answer = std::function<void(std::optional<QString> result, QString error)>;
  // Sends `piece` to the service and calls the answer once, on the GUI thread (it may
  // do so at once, e.g. when a guard refuses).
  using Send = std::function<void(const QString& piece, Answer answer)>;
  // A line for the status bar.
  using Status = std::function<void(const QString& text)>;
  // The protected words and their option as they are now.
  using ProtectedWords = std::function<ProtectedWordsSetting()>;

  // Attaches to `result` (the entry goes into its context menu, Ctrl+R works while it
  // has the focus); the object lives as long as the box.
  SentenceRewrite(QTextEdit* result, Send send, Status status, ProtectedWords words);

  // The action "重新改写这句" (Ctrl+R).
  QAction* action() const { return action_; }
  // A sentence is out.
  bool busy() const { return pending_.has_value(); }

  // The box's standard context menu with the entry added; the caller owns it. At
  // `pos` (the box's viewport coordinates), outside the selection, the cursor moves
  // there first, so the entry takes the sentence that was clicked.
  QMenu* context_menu(const QPoint& pos);

  // The sentence at the cursor (or the selection) rewritten once more.
  void rewrite();

 signals:
  // The box's whole text after a sentence was replaced (the history entry follows it).
  void result_replaced(const QString& text);
  void busy_changed(bool busy);

 private:
  void answered(std::uint64_t ticket, const std::optional<QString>& result, const QString& error);

  QPointer<QTextEdit> edit_;
  Send send_;
  Status status_;
  ProtectedWords words_;
  QAction* action_ = nullptr;
  std::optional<RewriteSpan> pending_;
  std::uint64_t ticket_ = 0;
};

}  // namespace rd::app
