// SPDX-License-Identifier: MIT
#include "app/workspace/document_io.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "workspace/document_file.h"

namespace rd::app {

namespace {

// The path is turned into the platform's local 8-bit file name before the lookup; an empty result
// means the name is not one of the document formats, and save_result_file below then writes plain
// text instead.
std::optional<DocumentFormat> format_of(const QString& path) {
  return document_format_of(QFile::encodeName(path).toStdString());
}

// The result box's lines, one paragraph each (an empty line stays an empty paragraph).
std::vector<std::u16string> paragraphs_of(const QString& text) {
  // Splitting on '\n' gives one piece more than there are breaks: "a\n\nb" becomes the three
  // paragraphs "a", "" and "b", and a trailing break adds a last empty paragraph.
  std::vector<std::u16string> paragraphs;
  for (const QString& line : text.split(QLatin1Char('\n'))) paragraphs.emplace_back(wide_view(line));
  return paragraphs;
}

}  // namespace

bool is_document_path(const QString& path) { return format_of(path).has_value(); }

OpenedDocument read_document(const QString& path) {
  const DocumentContent content = read_document_file(QFile::encodeName(path).toStdString());
  OpenedDocument opened;
  // On failure only `error` is filled; `ok` stays false and `text` and `note` stay empty, as
  // OpenedDocument promises.
  if (content.status != DocumentFileStatus::Ok) {
    opened.error = qstr_wide(document_error_message(content));
    return opened;
  }
  opened.ok = true;
  opened.text = qstr_wide(document_text(content));
  opened.note = qstr_wide(skipped_note(content));
  return opened;
}

void read_document_later(QObject* context, const QString& path, std::function<void(const OpenedDocument&)> done) {
  QPointer<QObject> guard(context);
  // The pool's hand-off lives in Qt, which ThreadSanitizer cannot see: the work is
  // made whole first, then marked handed over, and taken over where it starts.
  static const char hand_off = 0;
  // `path` is captured by value and `done` is moved in, so the task refers to nothing on the
  // caller's stack once the pool runs it later.
  std::function<void()> work = [guard, path, done = std::move(done)] {
    mark_taken_over(&hand_off);
    // Held in a shared_ptr so the posted lambda carries one shared result rather than a copy of
    // the whole text.
    auto opened = std::make_shared<OpenedDocument>(read_document(path));
    // The guard is only read on the GUI thread, where its object lives.
    post_to_gui_thread(nullptr, [guard, opened, done] {
      if (guard) done(*opened);
    });
  };
  // Marked before start(), so the mark precedes the pool's hand-off that mark_taken_over pairs
  // with.
  mark_handed_over(&hand_off);
  QThreadPool::globalInstance()->start(std::move(work));
}

QString open_file_filter() {
  return QStringLiteral(
      "文本文件和文档 (*.txt *.docx *.odt);;文本文件 (*.txt);;Word 文档 (*.docx);;"
      "OpenDocument 文本 (*.odt);;所有文件 (*)");
}

QString save_file_filter() { return QStringLiteral("文本文件 (*.txt);;Word 文档 (*.docx);;OpenDocument 文本 (*.odt)"); }

QString with_saved_extension(const QString& path, const QString& filter) {
  // An empty path is returned unchanged, as is a name that already has a suffix ("a.b" stays
  // "a.b"); otherwise "notes" with the Word filter becomes "notes.docx", and a filter naming
  // neither *.docx nor *.odt gets ".txt".
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  if (filter.contains(QStringLiteral("*.docx"))) return path + QStringLiteral(".docx");
  if (filter.contains(QStringLiteral("*.odt"))) return path + QStringLiteral(".odt");
  return path + QStringLiteral(".txt");
}

SavedResult save_result_file(const QString& path, const QString& text) {
  SavedResult saved;
  if (const auto format = format_of(path)) {
    const DocumentWriteResult written =
        write_document_file(QFile::encodeName(path).toStdString(), paragraphs_of(text), *format);
    saved.ok = written.ok;
    if (!written.ok) saved.error = qstr_wide(document_write_error_message(written));
    return saved;
  }
  QSaveFile file(path);
  // Any failing step sets the error from the file's error string; because commit() is never
  // reached after a failed open or write, the existing file keeps its old contents.
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    saved.error = QStringLiteral("保存失败：") + file.errorString();
    return saved;
  }
  saved.ok = true;
  return saved;
}

}  // namespace rd::app
