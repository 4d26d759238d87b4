// SPDX-License-Identifier: MIT
#include "app/rewriting/sentence_rewrite.h"

#include <QAction>
#include <algorithm>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "app/ui/qt_text.h"
#include "workspace/splitter.h"

namespace rd::app {

// The box is the QObject parent, so this object is deleted with it; edit_ is a QPointer, so later
// calls check that the box still exists.
SentenceRewrite::SentenceRewrite(QTextEdit* result, Send send, Status status, ProtectedWords words)
    : QObject(result), edit_(result), send_(std::move(send)), status_(std::move(status)), words_(std::move(words)) {
  setObjectName(QStringLiteral("sentence_rewrite"));
  action_ = new QAction(QStringLiteral("重新改写这句"), this);
  action_->setObjectName(QStringLiteral("rewrite_sentence_action"));
  action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  // Only while the result box has the focus: elsewhere Ctrl+R means nothing here.
  action_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  result->addAction(action_);
  connect(action_, &QAction::triggered, this, &SentenceRewrite::rewrite);

  result->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(result, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (!edit_) return;
    QMenu* menu = context_menu(pos);
    // The menu is built fresh on each right-click and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(edit_->viewport()->mapToGlobal(pos));
  });
}

QMenu* SentenceRewrite::context_menu(const QPoint& pos) {
  QTextCursor cursor = edit_->textCursor();
  const int clicked = edit_->cursorForPosition(pos).position();
  // A right-click inside the selection keeps it, and both ends count as inside. With no selection,
  // or a click outside it, the cursor collapses to the clicked spot, so the action takes the
  // sentence that was clicked.
  if (!cursor.hasSelection() || clicked < cursor.selectionStart() || clicked > cursor.selectionEnd()) {
    cursor.setPosition(clicked);
    edit_->setTextCursor(cursor);
  }
  // The standard menu wants document coordinates (it looks for a link there).
  const QPoint in_document = pos + QPoint(edit_->horizontalScrollBar()->value(), edit_->verticalScrollBar()->value());
  QMenu* menu = edit_->createStandardContextMenu(in_document);
  menu->addSeparator();
  menu->addAction(action_);
  return menu;
}

void SentenceRewrite::rewrite() {
  if (!edit_) return;
  // pending_ holds the span of the request that is out; while it is set, nothing more is sent.
  if (pending_) {
    status_(QStringLiteral("上一句还在改写，请稍候。"));
    return;
  }
  const QString text = edit_->toPlainText();
  const QTextCursor cursor = edit_->textCursor();
  // Both anchor and position go along: they mark the selection, or a bare cursor when they are
  // equal.
  RewriteSpan span = span_to_rewrite(wide_view(text), static_cast<std::size_t>(cursor.anchor()),
                                     static_cast<std::size_t>(cursor.position()));
  switch (span.refusal) {
    case SpanRefusal::None:
      break;
    case SpanRefusal::Empty:
      status_(QStringLiteral("没有可以重新改写的句子。"));
      return;
    case SpanRefusal::TooLong:
      status_(QStringLiteral("要重新改写的文字超过 %1 字，请选短一些再试。").arg(kMaxPieceLength));
      return;
  }
  const QString piece = qstr_wide(span.piece);
  // The span, including its original piece, is kept so answered() can check that the box still
  // holds that text at that place.
  pending_ = std::move(span);
  // Each request gets a new ticket; answered() drops any answer whose ticket is not the latest.
  const std::uint64_t ticket = ++ticket_;
  emit busy_changed(true);
  // The answer may come after this object is gone; the QPointer turns it into a no-op then.
  QPointer<SentenceRewrite> self(this);
  send_(piece, [self, ticket](std::optional<QString> result, QString error) {
    if (self) self->answered(ticket, result, error);
  });
}

void SentenceRewrite::answered(std::uint64_t ticket, const std::optional<QString>& result, const QString& error) {
  if (ticket != ticket_ || !pending_) return;  // an answer given twice counts once
  // pending_ is cleared before anything else, so busy ends even when the box is gone or the
  // request failed.
  const RewriteSpan span = std::move(*pending_);
  pending_.reset();
  emit busy_changed(false);
  if (!edit_) return;
  if (!result) {
    status_(error.isEmpty() ? QStringLiteral("这句没有改写成功，原句保留。")
                            : QStringLiteral("这句没有改写，原句保留：") + error);
    return;
  }
  const QString text = edit_->toPlainText();
  // Without a ProtectedWords callback, no words are protected and the default options apply.
  const ProtectedWordsSetting words = words_ ? words_() : ProtectedWordsSetting{};
  ProtectedWordsOptions options;
  options.keep_figures = words.keep_figures;
  const SpanReplacement replacement = replace_span(wide_view(text), span, wide_view(*result), words.words, options);
  if (!replacement.replaced) {
    // std::min clamps begin to the text's size, so substr does not throw when the text shrank. For
    // example, with begin 50 and a size of 30, the view is empty and compares unequal.
    const bool still_there = wide_view(text).substr(std::min<std::size_t>(span.begin, text.size()), span.length) ==
                             std::u16string_view(span.piece);
    status_(still_there ? QStringLiteral("服务没有返回这句的改写，原句保留。")
                        : QStringLiteral("结果框的文字在改写期间有改动，这句没有替换。"));
    return;
  }
  // One edit block: one Ctrl+Z puts the old sentence back.
  QTextCursor cursor(edit_->document());
  cursor.beginEditBlock();
  cursor.setPosition(static_cast<int>(replacement.begin));
  // This selects the old span; insertText then replaces it and leaves the cursor after the new
  // text.
  cursor.setPosition(static_cast<int>(replacement.begin + replacement.old_length), QTextCursor::KeepAnchor);
  cursor.insertText(qstr_wide(replacement.piece));
  cursor.endEditBlock();
  edit_->setTextCursor(cursor);
  status_(replacement.restored > 0 ? QStringLiteral("保留词恢复 %1 处").arg(replacement.restored)
                                   : QStringLiteral("已重新改写这句"));
  emit result_replaced(edit_->toPlainText());
}

}  // namespace rd::app
