// SPDX-License-Identifier: MIT
#pragma once
// Word (.docx) and OpenDocument (.odt) files opened into the input box and saved
// from the result: the text of the document as paragraphs, nothing else. Tables and
// pictures are left out and counted, so the app can say what it skipped ("已跳过
// 2 个表格、3 张图片"); footnotes, comments, deleted tracked changes, field codes and
// the text of drawings are left out silently.
//
// A document is a zip of XML parts (libzip, pugixml), so opening one is bounded: a
// file over 20 MB is not read, and one whose parts unpack to more than 100 MB in
// all (by their stated sizes, and by the bytes really unpacked, which a forged
// header cannot hide) is refused, as is a part of millions of tiny elements (small
// unpacked, gigabytes as a tree). So are a broken zip or XML, a password-protected
// document, and files that are neither. A refusal is a status the app can tell the
// user (document_error_message) and no text at all.
//
// Line breaks inside a paragraph come as LF, tabs as tabs; a paragraph holds no
// paragraph break, and empty paragraphs (blank lines) are kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rd {

enum class DocumentFormat : std::uint8_t {
  Docx,  // Office Open XML word processing (Word, WPS)
  Odt,   // OpenDocument text (LibreOffice)
};

enum class DocumentFileStatus : std::uint8_t {
  Ok,
  Empty,             // a document without any text
  TooLarge,          // the file is over the size limit
  TooLargeUnpacked,  // its parts unpack past the limit, or there are or hold absurdly many (a bomb)
  Encrypted,         // protected by a password
  Damaged,           // a broken zip, a part failing its check, broken XML
  LegacyWord,        // an old binary Word document (.doc)
  NotDocument,       // readable, but neither a .docx nor an .odt text
  Unreadable,        // missing, a folder, no permission, an I/O error
};

struct DocumentLimits {
  std::size_t max_file_bytes = 20u * 1024 * 1024;
  std::size_t max_unpacked_bytes = 100u * 1024 * 1024;
  std::size_t max_entries = 10000;
};

struct DocumentContent {
  DocumentFileStatus status = DocumentFileStatus::Unreadable;
  DocumentFormat format = DocumentFormat::Docx;  // Ok and Empty: what the file was
  std::vector<std::u16string> paragraphs;        // Ok: in reading order
  std::size_t skipped_tables = 0;                // Ok and Empty
  std::size_t skipped_images = 0;
  std::string error;  // Unreadable: the system's words
};

// The document in `bytes` (the file-size limit is the reader's business).
DocumentContent decode_document_bytes(std::string_view bytes, const DocumentLimits& limits = {});

// Reads the file at `path`; TooLarge without reading it when it is over the limit.
DocumentContent read_document_file(const std::string& path, const DocumentLimits& limits = {});

// The paragraphs joined by line breaks, as the input box shows them.
std::u16string document_text(const DocumentContent& content);

// "已跳过 2 个表格、3 张图片", "已跳过 1 个表格", or empty when nothing was skipped.
std::u16string skipped_note(const DocumentContent& content);

// What to tell the user when the status is not Ok (empty for Ok).
std::u16string document_error_message(const DocumentContent& content);

// The format a file name asks for by its extension (.docx, .odt; any case).
std::optional<DocumentFormat> document_format_of(std::string_view path);

// A minimal valid document holding `paragraphs` (a LF inside one is a line break, a
// tab a tab; characters XML cannot carry are dropped). nullopt only when libzip fails.
std::optional<std::string> encode_document(const std::vector<std::u16string>& paragraphs, DocumentFormat format);

struct DocumentWriteResult {
  bool ok = false;
  std::string error;  // the system's words when not ok
};

// Writes the document to `path` through a temporary file beside it, so an existing
// file is replaced whole or not at all.
DocumentWriteResult write_document_file(const std::string& path, const std::vector<std::u16string>& paragraphs,
                                        DocumentFormat format);

// What to tell the user when saving failed.
std::u16string document_write_error_message(const DocumentWriteResult& result);

}  // namespace rd
