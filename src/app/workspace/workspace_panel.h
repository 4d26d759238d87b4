// SPDX-License-Identifier: MIT
#pragma once
// What the main window offers around the rewriting controls: opening a text file
// into the input box (button, or a file dropped on the box), saving and copying the
// result, the compare view and the change rate (ResultCompare), long texts in pieces
// (PieceRewriting), the history of rewritings and its window, and the draft.
//
// The draft is the two boxes' texts, saved for the account about a second after the
// last change (at most five seconds after the first unsaved one) and at every end of the program (the lost login's
// included), and put back into the boxes when the account's main window opens next. History and drafts live in the
// HistoryService's file; nothing of the password ever reaches it.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/rewriting/rewriting.h"
#include "workspace/history_store.h"
#include "workspace/text_file.h"

class QAbstractButton;
class QLabel;
class QTextEdit;
class QWidget;

namespace rd::app {

class HistoryWindow;
class PieceRewriting;
class ProtectedWordsWindow;
class RewritingPanel;
class Session;
class ResultCompare;

class WorkspacePanel : public QObject {
  Q_OBJECT
 public:
  // Makes the workspace's controls (open_file_button, history_button and
  // protected_words_button in `panel`'s rows; copy_result_button and
  // save_result_button for the window to place under the panel; those of
  // ResultCompare and PieceRewriting) and follows its boxes and its rewritings. The
  // panel is in its window already; `session` (the account and the history)
  // outlives the panel.
  WorkspacePanel(RewritingPanel& panel, Session& session);
  ~WorkspacePanel() override;

  // The account logged in. History and drafts are kept from now on; the account's
  // draft is put back into the boxes (when they are still empty) with a status note.
  void set_account(const QString& account);
  QString account() const { return account_; }

  // Saves the draft and waits until it (and every history entry before it) is
  // written, then closes the history file: for the ends of the program and the
  // log-out, where nothing may be left undone.
  void save_draft_now();
  // Every live main window's draft, then the history's queue, then the file is
  // closed (the exit clean-up).
  static void save_all_drafts();

  // Puts an entry's texts into the two boxes; asks first when that would replace
  // text of the user's. False when the user said no.
  bool restore(const QString& input, const QString& result);

  // Opens a text file (or a .docx/.odt document, its paragraphs as lines and a note
  // of the tables and pictures left out) into the input box: read off the GUI thread, then put in
  // after the questions it may need; file_opened tells the outcome (false, after
  // saying why, when it cannot be opened or the user said no).
  void open_file(const QString& path);
  // Writes the result (the plain text) to `path`: a .docx or .odt document by the
  // extension, else UTF-8 text; false, after saying why, when it cannot.
  bool save_result(const QString& path);
  // Puts the result (the plain text) on the clipboard.
  void copy_result();
  // Opens (or raises) the history window.
  HistoryWindow* show_history();
  // Makes the history window, hidden and laid out, unless it is made already: done
  // on its own kPrepareHistoryAfterMs after an account is set, so that opening it
  // later only shows it.
  void prepare_history_window();
  static constexpr int kPrepareHistoryAfterMs = 1500;

  // The account's protected words (read when the account is set, renewed when the
  // user keeps a new list), and the window that edits them (opened or raised).
  const ProtectedWordsSetting& protected_words() const { return protected_words_; }
  void show_protected_words();

  ResultCompare* compare() const { return compare_; }
  QAbstractButton* open_button() const { return open_button_; }        // open_file_button
  QAbstractButton* history_button() const { return history_button_; }  // history_button
  QAbstractButton* words_button() const { return words_button_; }      // protected_words_button
  QAbstractButton* copy_button() const { return copy_button_; }        // copy_result_button
  QAbstractButton* save_button() const { return save_button_; }        // save_result_button
  PieceRewriting* pieces() const { return pieces_; }

  // How long the boxes must stay still before the draft is saved: 1000 ms unless
  // set (the test build sets a long one to see the ends of the program save it).
  static void set_draft_delay_ms(int ms);
  // The longest a change waits for its draft while the boxes keep changing: 5000 ms
  // after the first unsaved change unless set (tests set a short one).
  static void set_draft_max_wait_ms(int ms);
  // The file dialogs of the open and save buttons: `save` false to open. Returns the
  // chosen path or empty. An empty chooser restores the real dialogs.
  using FileChooser = std::function<QString(bool save, const QString& suggested)>;
  static void set_file_chooser(FileChooser chooser);

 signals:
  void file_opened(bool opened);
  void draft_restored();
  void draft_saved();
  // An entry was added to this account's history.
  void history_added();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set_protected_words(ProtectedWordsSetting words);
  void attach_sentence_rewrite();
  void save_draft_later();
  void save_draft();
  void note(const QString& text, const QString& detail = QString());
  void record(RewritingOutcome outcome, bool partial, const QString& input, const QString& result);
  // The result of the newest entry rewritten again in part: the entry takes it.
  void update_recorded_result(const QString& input, const QString& result);
  void choose_and_open();
  void open_document(const QString& path);
  void finish_open(std::uint64_t ticket, const QString& path, const TextFileContent& content, const QString& text);
  // Puts `text` into the input box at its cursor (replacing the selection), a large
  // one in slices over passes of the event loop; then `done`.
  void fill_input(const QString& text, std::function<void()> done);
  void fill_step();
  void finish_fill();  // the steps after the last slice, a pass each
  void choose_and_save();

  QPointer<QWidget> window_;
  QPointer<RewritingPanel> panel_;
  Session& session_;
  QPointer<ProtectedWordsWindow> words_window_;
  QAbstractButton* open_button_ = nullptr;
  QAbstractButton* history_button_ = nullptr;
  QAbstractButton* words_button_ = nullptr;
  QAbstractButton* copy_button_ = nullptr;
  QAbstractButton* save_button_ = nullptr;
  QTextEdit* input_ = nullptr;
  QTextEdit* output_ = nullptr;
  QLabel* status_ = nullptr;
  ResultCompare* compare_ = nullptr;
  PieceRewriting* pieces_ = nullptr;
  QPointer<HistoryWindow> history_window_;
  QString account_;
  ProtectedWordsSetting protected_words_;
  std::int64_t last_entry_id_ = 0;  // the newest entry this panel recorded, 0 for none
  bool draft_loaded_ = false;
  std::uint64_t open_ticket_ = 0;  // the file being opened
  // The large text going into the input box (fill_input), while it goes in.
  struct InputFill {
    QString text;
    qsizetype at = 0;
    QTextCursor cursor;
    std::function<void()> done;
    bool held_scroll_bar = false;  // the vertical bar was set on for the fill
    bool given_back = false;       // the text is in and the box takes keys again
  };
  std::unique_ptr<InputFill> fill_;
  QTimer draft_timer_;     // the pause after the last change
  QTimer draft_deadline_;  // the longest wait after the first unsaved change
};

}  // namespace rd::app
