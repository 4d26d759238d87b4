// SPDX-License-Identifier: MIT
#pragma once
// Word (.docx) and OpenDocument (.odt) files at the window's edge: a chosen or
// dropped document read into text for the input box, off the GUI thread, and the
// result saved as .txt, .docx or .odt by the name's extension. The documents
// themselves are read and written by workspace/document_file; this adds the
// hand-off between threads and the words the user sees.
#include <QObject>
#include <QString>
#include <functional>

namespace rd::app {

// A document as the input box takes it. On failure `text` and `note` are empty and
// `error` says why, so nothing in the boxes changes.
struct OpenedDocument {
  bool ok = false;
  QString text;   // the paragraphs joined by line breaks
  QString note;   // what was left out ("已跳过 2 个表格、3 张图片"), empty when nothing
  QString error;  // what to tell the user when not ok
};

// Whether `path` names a document this reads (.docx, .odt, any case); other files
// (.txt and the rest) stay with the text-file reading.
bool is_document_path(const QString& path);

// Reads the document at `path` on the calling thread.
OpenedDocument read_document(const QString& path);

// Reads the document at `path` on a thread of the pool, then runs `done` with it on
// the GUI thread, unless `context` (an object of the GUI thread) has gone by then.
void read_document_later(QObject* context, const QString& path, std::function<void(const OpenedDocument&)> done);

// The file dialogs' filters: opening takes text files and documents alike; saving
// offers the three formats, text first.
QString open_file_filter();
QString save_file_filter();

// `path` with the extension of the format `filter` (one of save_file_filter()'s)
// names, when it has none.
QString with_saved_extension(const QString& path, const QString& filter);

struct SavedResult {
  bool ok = false;
  QString error;  // what to tell the user when not ok
};

// Writes `text` to `path`: a .docx or .odt as a document of its lines as
// paragraphs, anything else as UTF-8 text. Either way written under a temporary name
// and renamed, so an older file of that name is replaced whole or kept as it was.
SavedResult save_result_file(const QString& path, const QString& text);

}  // namespace rd::app
