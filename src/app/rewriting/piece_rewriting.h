// SPDX-License-Identifier: MIT
#pragma once
// Long texts in pieces: "分段改写" (piece_button, shown when the input is over the
// 2000 characters 按钮1 takes) splits the input at paragraph, sentence or word ends
// and rewrites the pieces one after the other, each once, through the same request
// as 按钮1. A progress bar says "第3/7段"; "停止" ends the run after the piece that
// is running; a refusal or a failure ends it at that piece. Either way the result box
// holds the finished pieces with the rest of the original after them, marked, and
// "继续" goes on at the piece that did not come back. The joined result keeps the
// original's paragraph breaks.
//
// One run at a time, and never beside a rewriting of 按钮1: both buttons wait while
// either runs.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

#include "app/rewriting/rewriting.h"
#include "workspace/splitter.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QTextEdit;
class QWidget;

namespace rd::app {

class ResultCompare;

// "第3/7段".
QString piece_progress_text(std::size_t piece, std::size_t count);
// An amount of text: "8000 字" below ten thousand, else in ten-thousands to one
// decimal ("31.8 万字", "2 万字").
QString character_amount_text(long characters);
// The question before a run of more than kConfirmAbovePieces pieces.
QString piece_run_question(std::size_t pieces, long characters);
// Pieces `first` to `last` (from 1): "第3段", "第3–4段".
QString pieces_span_text(std::size_t first, std::size_t last);

class PieceRewriting : public QObject {
  Q_OBJECT
 public:
  enum class State { Idle, Running, Stopping, Resumable };
  // A run of more pieces than this is asked for first (each piece is charged).
  static constexpr std::size_t kConfirmAbovePieces = 5;

  // Makes piece_button, piece_progress, piece_stop_button and piece_resume_button in
  // `panel`'s rows; `compare` learns each run's original and gives its place to the
  // progress while a run is open. The pieces are rewritten for `account`, which
  // outlives the object.
  PieceRewriting(RewritingPanel& panel, ResultCompare* compare, AccountState& account);

  // "分段改写": a new run of the input box's text.
  void start();
  // "停止": no further piece is sent; the running one is kept when it comes back.
  void stop();
  // "继续": the open run goes on at its first piece not done.
  void resume();

  State state() const { return state_; }

  QAbstractButton* button() const { return button_; }                // piece_button
  QAbstractButton* stop_button() const { return stop_button_; }      // piece_stop_button
  QAbstractButton* resume_button() const { return resume_button_; }  // piece_resume_button
  // The open run (nullptr when none).
  const PieceRun* run() const { return run_.get(); }
  // The pieces the result box still holds as the original ("第3–4段"), after a
  // stop or a failure; empty when every piece of it is rewritten.
  QString unrewritten_pieces() const;

 signals:
  // A run has stopped or finished. `outcome` is Rewritten when every piece was
  // rewritten or the user stopped it; else what ended it. `result` is the result box's
  // text then; `done` the pieces rewritten.
  void ended(rd::app::RewritingOutcome outcome, bool stopped, const QString& original, const QString& result, int done,
             int count);

 private:
  void launch();
  void piece_started(quint64 run_id, std::size_t index);
  void piece_done(quint64 run_id, std::size_t index, const QString& result, int restored);
  void run_ended(quint64 run_id, RewritingOutcome outcome, bool stopped);
  void show_joined();
  void update_controls();
  void input_changed();

  QPointer<RewritingPanel> panel_;
  QPointer<QWidget> window_;
  ResultCompare* compare_ = nullptr;
  AccountState& account_;
  QTextEdit* input_ = nullptr;
  QTextEdit* output_ = nullptr;
  QLabel* output_count_ = nullptr;
  QLabel* status_ = nullptr;
  QAbstractButton* start_button_ = nullptr;  // 按钮1
  QAbstractButton* button_ = nullptr;        // piece_button
  QProgressBar* progress_ = nullptr;
  QAbstractButton* stop_button_ = nullptr;
  QAbstractButton* resume_button_ = nullptr;

  State state_ = State::Idle;
  bool asking_ = false;  // the question before a long run is up
  std::unique_ptr<PieceRun> run_;
  quint64 run_id_ = 0;  // a new id for each launch: a late message of an older one is dropped
  int restored_ = 0;    // protected occurrences put back since the last launch
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace rd::app
