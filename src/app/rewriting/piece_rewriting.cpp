// SPDX-License-Identifier: MIT
#include "app/rewriting/piece_rewriting.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/result_compare.h"
#include "app/ui/ui_services.h"
#include "web/text_helpers.h"
#include "workspace/protected_words.h"

namespace rd::app {
namespace {

void mark_rest(QTextEdit* output, std::size_t rest_begin) {
  QTextDocument* document = output->document();
  const int end = document->characterCount() - 1;  // the last block's end is no character
  if (static_cast<int>(rest_begin) >= end) return;
  QTextCursor cursor(document);
  cursor.setPosition(static_cast<int>(rest_begin));
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  QTextCharFormat rest;
  rest.setForeground(QColor(0x8A, 0x8F, 0x98));
  rest.setBackground(QColor(0xEE, 0xEA, 0xE2));
  rest.setToolTip(QStringLiteral("这部分原文还没有改写，点“继续”接着改写"));
  cursor.mergeCharFormat(rest);
}

}  // namespace

QString piece_progress_text(std::size_t piece, std::size_t count) {
  return QStringLiteral("第%1/%2段").arg(piece).arg(count);
}

QString character_amount_text(long characters) {
  if (characters < 10000) return QString::number(characters) + QStringLiteral(" 字");
  // Ten-thousands to one decimal, rounded; a whole number without its ".0".
  const long tenths = (characters + 500) / 1000;
  QString amount = QString::number(tenths / 10);
  if (tenths % 10 != 0) amount += QLatin1Char('.') + QString::number(tenths % 10);
  return amount + QStringLiteral(" 万字");
}

QString piece_run_question(std::size_t pieces, long characters) {
  return QStringLiteral("将分 %1 段改写，共 %2，每段单独扣除积分。是否继续？")
      .arg(pieces)
      .arg(character_amount_text(characters));
}

QString pieces_span_text(std::size_t first, std::size_t last) {
  return first == last ? QStringLiteral("第%1段").arg(first) : QStringLiteral("第%1–%2段").arg(first).arg(last);
}

PieceRewriting::PieceRewriting(RewritingPanel& panel, ResultCompare* compare, AccountState& account)
    : QObject(&panel), panel_(&panel), window_(panel.window()), compare_(compare), account_(account) {
  setObjectName(QStringLiteral("piece_rewriting"));
  input_ = panel.input();
  output_ = panel.output();
  output_count_ = panel.output_count();
  status_ = panel.status();
  start_button_ = panel.start();

  auto* button = new QPushButton(QStringLiteral("分段改写"), &panel);
  button->setObjectName(QStringLiteral("piece_button"));
  button->setToolTip(QStringLiteral("超过2000字的文章分成几段，逐段改写后拼接，段落保持不变"));
  button->setFixedSize(70, 29);
  button_ = button;
  panel.add_input_tool(button);
  connect(button, &QAbstractButton::clicked, this, &PieceRewriting::start);

  progress_ = new QProgressBar(&panel);
  progress_->setObjectName(QStringLiteral("piece_progress"));
  progress_->setFixedSize(96, 20);
  panel.add_result_tool(progress_);
  progress_->setAccessibleName(QStringLiteral("分段改写进度"));
  progress_->setAlignment(Qt::AlignCenter);
  progress_->setTextVisible(true);

  auto* stop = new QPushButton(QStringLiteral("停止"), &panel);
  stop->setObjectName(QStringLiteral("piece_stop_button"));
  stop->setProperty("secondary", true);
  stop->setToolTip(QStringLiteral("正在改写的这一段完成后停止"));
  stop->setFixedSize(48, 22);
  stop_button_ = stop;
  panel.add_result_tool(stop);
  connect(stop, &QAbstractButton::clicked, this, &PieceRewriting::stop);

  auto* resume = new QPushButton(QStringLiteral("继续"), &panel);
  resume->setObjectName(QStringLiteral("piece_resume_button"));
  resume->setProperty("secondary", true);
  resume->setToolTip(QStringLiteral("从没有完成的那一段接着改写"));
  resume->setFixedSize(48, 22);
  resume_button_ = resume;
  panel.add_result_tool(resume);
  connect(resume, &QAbstractButton::clicked, this, &PieceRewriting::resume);

  if (input_) connect(input_, &QTextEdit::textChanged, this, &PieceRewriting::input_changed);
  if (RewritingRun* rewriting = panel.run())
    connect(rewriting, &RewritingRun::running_changed, this, &PieceRewriting::update_controls);
  update_controls();
}

void PieceRewriting::start() {
  RewritingRun* rewriting = panel_ ? panel_->run() : nullptr;
  if (!input_ || !output_ || !rewriting || rewriting->running() || rewriting->sentence_out() ||
      state_ == State::Running || state_ == State::Stopping) {
    return;
  }
  if (asking_) return;  // the question of an earlier press is still up
  const QString text = input_->toPlainText();
  auto run = std::make_unique<PieceRun>(std::u16string(wide_view(text)));
  if (run->count() == 0) {
    info_box(QStringLiteral("亲,内容不能为空的哦！"));
    return;
  }
  if (run->count() > kConfirmAbovePieces) {
    // Each piece is charged on its own: a long run is asked for once, first.
    asking_ = true;
    update_controls();
    const QPointer<PieceRewriting> self(this);
    const BoxAnswer answer = message_box({piece_run_question(run->count(), char_count_utf16(wide_view(text))),
                                          QStringLiteral("询问"), BoxIcon::Question, BoxButtons::OkCancel, window_});
    if (!self) return;  // the window went while the question was up
    asking_ = false;
    update_controls();
    if (answer != BoxAnswer::Ok) return;
  }
  run_ = std::move(run);
  // The compare view takes the new original with the first piece: until then the
  // last result stays beside its own original, nothing of it marked as deleted.
  launch();
}

void PieceRewriting::stop() {
  if (state_ != State::Running) return;
  cancel_->store(true);
  state_ = State::Stopping;
  update_controls();
}

void PieceRewriting::resume() {
  RewritingRun* rewriting = panel_ ? panel_->run() : nullptr;
  if (state_ != State::Resumable || !run_ || run_->finished() || !rewriting || rewriting->running() ||
      rewriting->sentence_out())
    return;
  launch();
}

void PieceRewriting::launch() {
  std::vector<Utf8Text> pieces;
  for (std::size_t i = run_->completed(); i < run_->count(); ++i)
    pieces.push_back(utf8_of(qstr_wide(run_->piece_text(i))));
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  state_ = State::Running;
  ++run_id_;
  restored_ = 0;
  ProtectedWordsSetting words;  // as they are now, copied here for the run's thread
  if (RewritingRun* rewriting = panel_ ? panel_->run() : nullptr) {
    words = rewriting->protected_words();
    rewriting->begin();
  }
  progress_->setRange(0, static_cast<int>(run_->count()));
  progress_->setValue(static_cast<int>(run_->completed()));
  progress_->setFormat(piece_progress_text(run_->completed() + 1, run_->count()));
  update_controls();
  add_running_rewriting(+1);
  // The run's own thread: the pieces one after the other, until one fails or the
  // user stops the run. Widgets are only reached through calls queued to the GUI
  // thread, in order.
  std::thread([owner = QPointer<PieceRewriting>(this), run_id = run_id_, pieces = std::move(pieces),
               first = run_->completed(), vip = account_.is_vip, cookies = &account_.session_cookies, cancel = cancel_,
               words = std::move(words)] {
    auto on_gui = [owner](std::function<void(PieceRewriting*)> call) {
      post_to_gui_thread(nullptr, [owner, call] {
        if (owner) call(owner.data());
      });
    };
    RewritingOutcome outcome = RewritingOutcome::Rewritten;
    bool stopped = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (cancel->load()) {
        stopped = true;
        break;
      }
      const std::size_t index = first + i;
      on_gui([=](PieceRewriting* p) { p->piece_started(run_id, index); });
      // One request per piece and no retry of our own: each piece is charged once.
      // Running out of memory counts as no answer: nothing may leave this thread.
      try {
        const RewritingAnswer answer = request_rewriting(*cookies, pieces[i], vip);
        if (answer.outcome != RewritingOutcome::Rewritten) {
          outcome = answer.outcome;
          break;
        }
        // Each piece against its own original: the protected words it lost come back.
        const QString sent = QString::fromUtf8(pieces[i].data(), static_cast<qsizetype>(pieces[i].size()));
        ProtectedResult mended = restore_protected(wide_view(sent), answer.result, words.words, {words.keep_figures});
        on_gui([=, result = qstr_wide(mended.text), restored = static_cast<int>(mended.restored)](PieceRewriting* p) {
          p->piece_done(run_id, index, result, restored);
        });
      } catch (const std::exception&) {
        outcome = RewritingOutcome::NoAnswer;
        break;
      }
    }
    // The result box shows where the run stopped before the message says why.
    on_gui([=](PieceRewriting* p) { p->run_ended(run_id, outcome, stopped); });
    report_rewriting_failure(outcome);
    post_to_gui_thread(nullptr, [] { add_running_rewriting(-1); });
  }).detach();
}

void PieceRewriting::piece_started(quint64 run_id, std::size_t index) {
  if (run_id != run_id_ || !run_) return;
  progress_->setFormat(piece_progress_text(index + 1, run_->count()));
}

void PieceRewriting::piece_done(quint64 run_id, std::size_t index, const QString& result, int restored) {
  if (run_id != run_id_ || !run_ || index != run_->completed()) return;
  restored_ += restored;
  run_->complete_next(std::u16string(wide_view(result)));
  progress_->setValue(static_cast<int>(run_->completed()));
  show_joined();
}

void PieceRewriting::run_ended(quint64 run_id, RewritingOutcome outcome, bool stopped) {
  if (run_id != run_id_ || !run_) return;
  if (RewritingRun* rewriting = panel_ ? panel_->run() : nullptr) rewriting->end();
  const bool finished = run_->finished();
  QString status_text;
  if (finished) {
    status_text = QStringLiteral("转换成功");
  } else if (outcome == RewritingOutcome::Rewritten) {
    status_text = QStringLiteral("已停止");
  } else {
    status_text = QStringLiteral("转换失败");
  }
  if (restored_ > 0) {
    const QString count = QStringLiteral("保留词恢复 %1 处").arg(restored_);
    status_text = finished ? count : status_text + QStringLiteral("，") + count;
  }
  if (status_) set_rewriting_status(status_, status_text);
  if (!finished) {
    // The piece that did not come back is the one "继续" sends first; the result box
    // shows where the rewritten text ends.
    progress_->setFormat(piece_progress_text(run_->completed() + 1, run_->count()));
    if (run_->completed() > 0) {
      QTextCursor at(output_->document());
      at.setPosition(std::min(static_cast<int>(run_->joined().rest_begin), output_->document()->characterCount() - 1));
      output_->setTextCursor(at);
      output_->ensureCursorVisible();
      // The boundary a third of the way down: some finished text above it, the rest below.
      QScrollBar* bar = output_->verticalScrollBar();
      bar->setValue(bar->value() + output_->cursorRect().top() - output_->viewport()->height() / 3);
    }
  }
  const int done = static_cast<int>(run_->completed());
  const int count = static_cast<int>(run_->count());
  const QString original = qstr_wide(run_->original());
  // A run whose first piece never came back has shown nothing: the last result
  // stays, and its count.
  if (output_count_) output_count_->setText(QString::number(char_count_utf16(wide_view(output_->toPlainText()))));
  state_ = finished ? State::Idle : State::Resumable;
  if (finished) run_.reset();
  update_controls();
  emit ended(outcome, stopped, original, done > 0 ? output_->toPlainText() : QString(), done, count);
}

void PieceRewriting::show_joined() {
  const JoinedText joined = run_->joined();
  const QString text = qstr_wide(joined.text);
  if (compare_) {
    compare_->set_original(qstr_wide(run_->original()));
    compare_->set_unrewritten(text, run_->finished() ? -1 : static_cast<int>(joined.rest_begin));
  }
  output_->setPlainText(text);
  mark_rest(output_, joined.rest_begin);
  if (output_count_) output_count_->setText(QString::number(joined.text.size()));
}

QString PieceRewriting::unrewritten_pieces() const {
  if (state_ != State::Resumable || !run_ || run_->finished() || !output_) return {};
  // Only while the result box still holds this run's joined text.
  if (wide_view(output_->toPlainText()) != run_->joined().text) return {};
  return pieces_span_text(run_->completed() + 1, run_->count());
}

void PieceRewriting::input_changed() {
  // An open run belongs to the text it was made of: once that is edited, "继续"
  // would join pieces of a text that is no longer there.
  if (state_ == State::Resumable && run_ && input_ && wide_view(input_->toPlainText()) != run_->original()) {
    run_.reset();
    state_ = State::Idle;
  }
  update_controls();
}

void PieceRewriting::update_controls() {
  RewritingRun* rewriting = panel_ ? panel_->run() : nullptr;
  const bool other_running = rewriting && rewriting->running() && state_ != State::Running && state_ != State::Stopping;
  const bool long_input = input_ && char_count_utf16(wide_view(input_->toPlainText())) > kRewriteLimit;
  const bool open = state_ != State::Idle;
  button_->setVisible(long_input || open);
  button_->setEnabled(!other_running && !asking_ && (state_ == State::Idle || state_ == State::Resumable));
  progress_->setVisible(open);
  stop_button_->setVisible(state_ == State::Running || state_ == State::Stopping);
  stop_button_->setEnabled(state_ == State::Running);
  stop_button_->setText(state_ == State::Stopping ? QStringLiteral("停止中") : QStringLiteral("停止"));
  resume_button_->setVisible(state_ == State::Resumable);
  resume_button_->setEnabled(!other_running);
  if (compare_) compare_->set_controls_visible(!open);
}

}  // namespace rd::app
