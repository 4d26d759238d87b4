// SPDX-License-Identifier: MIT
#include "app/workspace/protected_words_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include "app/ui/qt_text.h"
#include "workspace/protected_words.h"

namespace rd::app {

// The dialog keeps only the saver; the loader is called once at the end of the constructor and is
// not kept.
ProtectedWordsWindow::ProtectedWordsWindow(Loader load, Saver save, QWidget* parent)
    : QDialog(parent), save_(std::move(save)) {
  setObjectName(QStringLiteral("protected_words_window"));
  setWindowTitle(QStringLiteral("保留词"));
  auto* layout = new QVBoxLayout(this);
  auto* hint =
      new QLabel(QStringLiteral("改写后这些词语保持原样。每行一个，最多 %1 个。").arg(kMaxProtectedWords), this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("protected_words_edit"));
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);  // a line is a term: wrapping would hide where one ends
  layout->addWidget(edit_, 1);
  keep_figures_ = new QCheckBox(QStringLiteral("数字、日期、网址保持不变"), this);
  keep_figures_->setObjectName(QStringLiteral("keep_figures_check"));
  keep_figures_->setChecked(true);
  layout->addWidget(keep_figures_);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("protected_words_problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = new QPushButton(QStringLiteral("确定"), this);
  ok_->setObjectName(QStringLiteral("protected_words_ok"));
  ok_->setDefault(false);  // Enter makes a new line in the list, it does not close the window
  ok_->setAutoDefault(false);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setObjectName(QStringLiteral("protected_words_cancel"));
  cancel_->setAutoDefault(false);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  resize(360, 420);

  connect(ok_, &QPushButton::clicked, this, &ProtectedWordsWindow::try_save);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Any edit hides the last problem, since it may no longer apply to the text.
  connect(edit_, &QPlainTextEdit::textChanged, problem_, &QWidget::hide);

  // The list is read-only and OK disabled until the setting arrives; Cancel stays usable so the
  // window can be closed while loading.
  set_busy(true);
  // The QPointer lets the callback do nothing when the dialog was destroyed before the setting
  // arrived.
  QPointer<ProtectedWordsWindow> self(this);
  load([self](ProtectedWordsSetting setting) {
    if (self) self->loaded(setting);
  });
}

QString ProtectedWordsWindow::problem_text(ProtectedListProblem problem, std::size_t line) {
  switch (problem) {
    case ProtectedListProblem::None:
      return {};
    case ProtectedListProblem::TooMany:
      // `line` is the 1-based line the check reports, shown to the user as it is.
      return QStringLiteral("保留词最多 %1 个，第 %2 行已超出，请删去一些再保存。").arg(kMaxProtectedWords).arg(line);
    case ProtectedListProblem::TooLong:
      return QStringLiteral("第 %1 行太长：一个保留词最多 %2 个字。").arg(line).arg(kMaxProtectedWordLength);
  }
  return {};
}

void ProtectedWordsWindow::loaded(const ProtectedWordsSetting& setting) {
  QStringList lines;
  for (const std::u16string& word : setting.words) lines << qstr_wide(word);
  // One word per line, the same layout the check later splits apart.
  edit_->setPlainText(lines.join(QLatin1Char('\n')));
  keep_figures_->setChecked(setting.keep_figures);
  set_busy(false);
}

void ProtectedWordsWindow::try_save() {
  if (busy_) return;
  const QString typed = edit_->toPlainText();
  ProtectedListCheck check = check_protected_words(wide_view(typed));
  if (check.problem != ProtectedListProblem::None) {
    show_problem(problem_text(check.problem, check.line));
    // The line in question selected, so the user sees which one it is.
    const QTextBlock block = edit_->document()->findBlockByNumber(static_cast<int>(check.line) - 1);
    if (block.isValid()) {
      QTextCursor cursor(block);
      // The cursor is anchored at the start of the line and moved to its end, so the whole
      // offending line is selected.
      cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      edit_->setTextCursor(cursor);
      edit_->setFocus();
    }
    return;
  }
  ProtectedWordsSetting setting;
  // The words are taken from the check's result rather than re-split from the typed text.
  setting.words = std::move(check.words);
  setting.keep_figures = keep_figures_->isChecked();
  set_busy(true);
  // saving_ makes reject() do nothing and Cancel is disabled, so the dialog cannot close before
  // the save reports back.
  saving_ = true;
  cancel_->setEnabled(false);
  QPointer<ProtectedWordsWindow> self(this);
  // The setting is captured by value, so finish_save emits exactly what was handed to the saver.
  save_(setting, [self, setting](bool ok) {
    if (self) self->finish_save(ok, setting);
  });
}

void ProtectedWordsWindow::finish_save(bool ok, const ProtectedWordsSetting& setting) {
  set_busy(false);
  saving_ = false;
  cancel_->setEnabled(true);
  // On failure the dialog stays open with the text as typed and the inputs usable again, so the
  // user can retry or cancel.
  if (!ok) {
    show_problem(QStringLiteral("保留词没有保存：历史记录文件不可用。"));
    return;
  }
  // Emitted before accept(), so listeners get the setting while the dialog is still open.
  emit saved(setting);
  accept();
}

void ProtectedWordsWindow::reject() {
  // Cancel is already disabled while saving; this also covers Escape and closing the window.
  if (saving_) return;
  QDialog::reject();
}

void ProtectedWordsWindow::set_busy(bool busy) {
  busy_ = busy;
  edit_->setReadOnly(busy);
  keep_figures_->setEnabled(!busy);
  // Cancel is left alone here; try_save and finish_save switch it around a save.
  ok_->setEnabled(!busy);
}

void ProtectedWordsWindow::show_problem(const QString& text) {
  problem_->setText(text);
  problem_->show();
}

}  // namespace rd::app
