// SPDX-License-Identifier: MIT
#pragma once
// The window "保留词": the account's protected words, one a line (up to 500), and
// the option "数字、日期、网址保持不变". The list is read and kept through two
// callbacks (the history's store, off the GUI thread, in the program), so the
// window knows nothing of where it lives. A list the check refuses is not kept: the
// problem and its line are shown and the window stays open with the text as typed.
#include <QDialog>
#include <QString>
#include <functional>

#include "workspace/history_store.h"
#include "workspace/protected_words.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace rd::app {

class ProtectedWordsWindow : public QDialog {
  Q_OBJECT

 public:
  // Reads the setting and hands it to the function given (on the GUI thread).
  using Loader = std::function<void(std::function<void(ProtectedWordsSetting)>)>;
  // Keeps the setting and hands whether it was kept to the function given (on the
  // GUI thread).
  using Saver = std::function<void(const ProtectedWordsSetting&, std::function<void(bool)>)>;

  // Starts reading at once; the list and OK are off until the setting is in.
  ProtectedWordsWindow(Loader load, Saver save, QWidget* parent = nullptr);

  // Reading or keeping is under way.
  bool busy() const { return busy_; }

  // The message of a list the check refuses, with its 1-based line (empty for None).
  static QString problem_text(ProtectedListProblem problem, std::size_t line);

  // Not while the list is being kept: the write cannot be called back, so the window
  // stays until it is known whether the list was kept.
  void reject() override;

 signals:
  // The setting was kept (just before the window closes).
  void saved(const rd::ProtectedWordsSetting& setting);

 private:
  void loaded(const ProtectedWordsSetting& setting);
  void try_save();
  void finish_save(bool ok, const ProtectedWordsSetting& setting);
  void set_busy(bool busy);
  void show_problem(const QString& text);

  Saver save_;
  QPlainTextEdit* edit_ = nullptr;
  QCheckBox* keep_figures_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool busy_ = false;
  bool saving_ = false;
};

}  // namespace rd::app
