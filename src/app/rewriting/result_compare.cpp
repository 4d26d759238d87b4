// SPDX-License-Identifier: MIT
#include "app/rewriting/result_compare.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <algorithm>

#include "app/rewriting/rewriting_panel.h"
#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "workspace/compare.h"
#include "workspace/protected_words.h"

namespace rd::app {
namespace {

// How long the result box must stay still before it is compared again: a user
// editing the result is not diffed at every key.
constexpr int kDebounceMs = 120;

QTextCharFormat added_format() {
  QTextCharFormat f;
  f.setBackground(QColor(0xFF, 0xE2, 0x9E));
  f.setForeground(QColor(0x2B, 0x2F, 0x36));
  return f;
}

QTextCharFormat removed_format() {
  QTextCharFormat f;
  f.setFontStrikeOut(true);
  f.setForeground(QColor(0xB0, 0x43, 0x3A));
  f.setBackground(QColor(0xFB, 0xE6, 0xE2));
  return f;
}

// The part of a result that a stopped or failed run in pieces left as the original.
QTextCharFormat unrewritten_format() {
  QTextCharFormat f;
  f.setForeground(QColor(0x8A, 0x8F, 0x98));
  f.setBackground(QColor(0xEE, 0xEA, 0xE2));
  f.setFontItalic(true);
  f.setToolTip(QStringLiteral("这部分还没有改写，仍是原文"));
  return f;
}

// Protected words, in the result as it stands.
QTextCharFormat protected_format() {
  QTextCharFormat f;
  f.setForeground(QColor(0x1F, 0x5F, 0xAF));
  f.setFontWeight(QFont::Bold);
  f.setToolTip(QStringLiteral("保留词"));
  return f;
}

// The compare view's document, made on the worker. QTextDocument may be built on
// any thread as long as no widget shows it yet; it is handed to the GUI thread.
// From `rest_begin` on (when not negative) the result is not rewritten and is marked so.
QTextDocument* compare_document(const QString& original, const QString& result, const Comparison& comparison,
                                bool show_removed, qsizetype rest_begin, const std::vector<ProtectedSpan>& marks) {
  auto* document = new QTextDocument;
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  const QTextCharFormat plain;
  const QTextCharFormat added = added_format();
  const QTextCharFormat removed = removed_format();
  const QTextCharFormat rest = unrewritten_format();
  // A stretch of the result in `format`, its part from rest_begin on as not rewritten.
  const auto insert_result = [&](std::size_t begin, std::size_t length, const QTextCharFormat& format) {
    const auto from = static_cast<qsizetype>(begin);
    const auto to = from + static_cast<qsizetype>(length);
    const qsizetype split = rest_begin < 0 ? to : std::clamp(rest_begin, from, to);
    if (split > from) cursor.insertText(result.mid(from, split - from), format);
    if (to > split) cursor.insertText(result.mid(split, to - split), rest);
  };
  // Where each stretch of the result went in the document (removed text shown
  // between them has no place in the result).
  struct Placed {
    std::size_t begin;
    std::size_t length;
    int at;
  };
  std::vector<Placed> placed;
  cursor.beginEditBlock();
  for (const CompareSegment& s : comparison.segments) {
    switch (s.kind) {
      case SegmentKind::Kept:
        placed.push_back({s.result_begin, s.result_length, cursor.position()});
        insert_result(s.result_begin, s.result_length, plain);
        break;
      case SegmentKind::Added:
        placed.push_back({s.result_begin, s.result_length, cursor.position()});
        insert_result(s.result_begin, s.result_length, added);
        break;
      case SegmentKind::Removed:
        if (show_removed) {
          cursor.insertText(
              original.mid(static_cast<qsizetype>(s.original_begin), static_cast<qsizetype>(s.original_length)),
              removed);
        }
        break;
    }
  }
  // Protected words marked piece by piece over the stretches they lie in; both
  // lists run in result order.
  const QTextCharFormat guarded = protected_format();
  std::size_t first = 0;
  for (const ProtectedSpan& p : marks) {
    const std::size_t end = p.begin + p.length;
    while (first < placed.size() && placed[first].begin + placed[first].length <= p.begin) ++first;
    for (std::size_t i = first; i < placed.size() && placed[i].begin < end; ++i) {
      const std::size_t from = std::max(p.begin, placed[i].begin);
      const std::size_t to = std::min(end, placed[i].begin + placed[i].length);
      if (from >= to) continue;
      QTextCursor mark(document);
      mark.setPosition(placed[i].at + static_cast<int>(from - placed[i].begin));
      mark.setPosition(placed[i].at + static_cast<int>(to - placed[i].begin), QTextCursor::KeepAnchor);
      mark.mergeCharFormat(guarded);
    }
  }
  cursor.endEditBlock();
  return document;
}

}  // namespace

QString change_rate_text(int percent) { return QStringLiteral("改写率 %1%").arg(percent); }

QString earlier_result_text() { return QStringLiteral("上次结果"); }

ResultCompare::ResultCompare(RewritingPanel& panel) : QObject(&panel), window_(panel.window()) {
  setObjectName(QStringLiteral("result_compare"));
  output_ = panel.output();
  input_ = panel.input();

  view_ = new QTextEdit(&panel);
  view_->setObjectName(QStringLiteral("compare_view"));
  view_->setReadOnly(true);
  view_->setAccessibleName(QStringLiteral("改写对照"));
  view_->hide();
  panel.add_result_overlay(view_);

  auto* toggle = new QPushButton(QStringLiteral("对照"), &panel);
  toggle->setObjectName(QStringLiteral("compare_button"));
  toggle->setCheckable(true);
  toggle->setProperty("secondary", true);
  toggle->setToolTip(QStringLiteral("对照原文：高亮显示改写过的词语"));
  toggle->setFixedSize(44, 22);
  toggle_ = toggle;
  panel.add_result_tool(toggle);
  connect(toggle, &QAbstractButton::toggled, this, &ResultCompare::show_compare);

  rate_label_ = new QLabel(&panel);
  rate_label_->setObjectName(QStringLiteral("change_rate_label"));
  rate_label_->setFixedSize(98, 16);
  panel.add_result_tool(rate_label_);
  rate_label_->setAccessibleName(QStringLiteral("改写率"));
  rate_label_->setToolTip(QStringLiteral("结果中不是从原文保留下来的文字所占的比例"));

  removed_box_ = new QCheckBox(QStringLiteral("显示删除的词"), &panel);
  removed_box_->setObjectName(QStringLiteral("show_removed_box"));
  removed_box_->setFixedSize(104, 20);
  removed_box_->setEnabled(false);
  connect(removed_box_, &QCheckBox::toggled, this, &ResultCompare::show_removed);

  debounce_.setSingleShot(true);
  debounce_.setInterval(kDebounceMs);
  connect(&debounce_, &QTimer::timeout, this, &ResultCompare::compute);
  if (output_) connect(output_, &QTextEdit::textChanged, this, &ResultCompare::schedule);
  // A new text in the input box leaves the result with the text it was made of.
  if (input_) connect(input_, &QTextEdit::textChanged, this, &ResultCompare::input_changed);
}

void ResultCompare::input_changed() {
  // Without an original of its own the result is compared with the input box.
  if (!original_set_) {
    schedule();
    return;
  }
  // Otherwise the comparison stands; only whether it is shown as current may change.
  const bool earlier = output_ && !output_->document()->isEmpty() && !belongs_to_input();
  // A comparison on its way judges again when it is shown.
  if (earlier == earlier_ || busy()) return;
  show_rate(computed_rate_, earlier);
  emit updated();
}

void ResultCompare::show_rate(int rate, bool earlier) {
  rate_ = earlier ? -1 : rate;
  earlier_ = earlier;
  rate_label_->setText(earlier ? earlier_result_text() : rate < 0 ? QString() : change_rate_text(rate));
  rate_label_->setToolTip(earlier ? QStringLiteral("结果框里是上一篇原文的改写结果，与原文框现在的内容不对应")
                                  : QStringLiteral("结果中不是从原文保留下来的文字所占的比例"));
}

ResultCompare::~ResultCompare() = default;

void ResultCompare::set_original(const QString& original) {
  original_ = original;
  original_set_ = true;
  schedule();
}

void ResultCompare::set_original_unknown() { set_original(QString()); }

bool ResultCompare::belongs_to_input() const {
  if (!input_ || !original_set_) return true;
  const QString input = input_->toPlainText();
  return input.isEmpty() || (!original_.isEmpty() && input == original_);
}

void ResultCompare::set_unrewritten(const QString& result, int rest_begin) {
  unrewritten_result_ = result;
  unrewritten_from_ = rest_begin;
  schedule();
}

void ResultCompare::show_compare(bool on) {
  if (toggle_->isChecked() != on) toggle_->setChecked(on);  // comes back here once
  removed_box_->setEnabled(on);
  if (!output_) return;
  if (on) {
    view_->show();
    view_->raise();
    output_->hide();
  } else {
    output_->show();
    view_->hide();
  }
}

void ResultCompare::set_protected_words(ProtectedWordsSetting words) {
  words_ = std::move(words);
  schedule();
}

bool ResultCompare::compare_shown() const { return toggle_->isChecked(); }

void ResultCompare::show_removed(bool on) {
  if (removed_box_->isChecked() != on) removed_box_->setChecked(on);
  schedule();
}

void ResultCompare::set_controls_visible(bool visible) {
  controls_visible_ = visible;
  toggle_->setVisible(visible);
  rate_label_->setVisible(visible);
}

void ResultCompare::schedule() {
  // Counted now, so busy() holds from the change until its comparison is shown.
  ++asked_;
  debounce_.start();
}

void ResultCompare::compute() {
  if (!output_ || !input_) return;
  const QString result = output_->toPlainText();
  const QString original = original_set_ ? original_ : input_->toPlainText();
  const bool removed = removed_box_->isChecked();
  const qsizetype rest_begin =
      unrewritten_from_ >= 0 && result == unrewritten_result_ ? static_cast<qsizetype>(unrewritten_from_) : -1;
  const quint64 generation = asked_;
  latest_ = generation;
  QPointer<ResultCompare> self(this);
  QThread* gui = QCoreApplication::instance()->thread();
  worker_.post([this, self, gui, generation, result, original, removed, rest_begin, words = words_] {
    // A newer comparison was asked for meanwhile: this one would only be dropped.
    if (latest_.load() != generation) return;
    int rate = -1;
    QTextDocument* document = nullptr;
    if (!result.isEmpty()) {
      const Comparison comparison = compare_texts(wide_view(original), wide_view(result));
      if (!original.isEmpty()) rate = comparison.change_rate;
      std::vector<ProtectedSpan> marks;
      if (!original.isEmpty())
        marks = protected_marks(wide_view(original), wide_view(result), words.words, {words.keep_figures}).result;
      document = compare_document(original, result, comparison, removed, rest_begin, marks);
    } else {
      document = new QTextDocument;
    }
    document->moveToThread(gui);
    post_to_gui_thread(nullptr, [self, generation, document, rate] {
      if (self) {
        self->take(generation, document, rate);
      } else {
        delete document;
      }
    });
  });
}

void ResultCompare::take(quint64 generation, QTextDocument* document, int rate) {
  if (generation != asked_) {
    delete document;  // the result changed again; its own comparison follows
    return;
  }
  shown_ = generation;
  computed_rate_ = rate;
  // A result that belongs to an earlier text than the input box's stays (it is the
  // user's) but shows no change rate against either; judged now, as the input box
  // may have changed while the comparison was made.
  show_rate(rate, output_ && !output_->document()->isEmpty() && !belongs_to_input());
  document->setDefaultFont(view_->font());
  // Owned by the view. setDocument deletes only the view's first document (its text
  // control owns that one); a comparison before this one goes here, else every edit
  // of the result would keep one more document for the window's lifetime.
  QTextDocument* stale = view_->document();
  if (stale && stale->parent() != view_) stale = nullptr;
  document->setParent(view_);
  view_->setDocument(document);
  delete stale;
  emit updated();
}

}  // namespace rd::app
