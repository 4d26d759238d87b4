// SPDX-License-Identifier: MIT
#pragma once
// Text files opened into the input box. Writers keep their articles in whatever
// their editor saved: UTF-8 with or without a byte-order mark, UTF-16 with one
// (Notepad's "Unicode"), or GB18030/GBK (older Chinese editors, Word's "plain
// text"). The bytes are turned into UTF-16 with line breaks as LF, or refused with a
// reason the app can tell the user: too large, not text, an encoding that cannot be
// told, or a file that cannot be read.
//
// Without a byte-order mark, valid UTF-8 is taken as UTF-8. UTF-8 with a few broken
// sequences (a file cut or damaged; with a UTF-8 mark, any number) is taken too, the
// broken sequences counted and shown as U+FFFD, rather than read as another
// encoding into nonsense. Anything else goes to
// ICU's charset detector; as the users write Chinese, GB18030 is preferred whenever
// the detector is unsure and the bytes are valid GB18030 (a short GBK text gives the
// detector too little to go on: "你好" scores the same for five charsets).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rd {

enum class TextFileStatus : std::uint8_t {
  Ok,
  Empty,            // no bytes, or only a byte-order mark
  TooLarge,         // over the size limit
  Binary,           // NUL bytes or many control characters: not a text file
  UnknownEncoding,  // not valid in any encoding that fits (a damaged file)
  Unreadable,       // missing, a folder, no permission, an I/O error
  NotAFile,         // a pipe, a device or a socket: never read (it may never end)
};

// What a path that is no regular file names (NotAFile).
enum class SpecialFile : std::uint8_t { None, Pipe, Device, Socket, Other };

// The largest file opened: 1 MiB, some 350,000 Chinese characters in GB18030.
inline constexpr std::size_t kMaxTextFileBytes = 1024 * 1024;

struct TextFileContent {
  TextFileStatus status = TextFileStatus::Unreadable;
  std::u16string text;                      // Ok: the text, line breaks as LF, no byte-order mark
  std::string encoding;                     // Ok: "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030" or ICU's name
  std::string error;                        // Unreadable: the system's words
  SpecialFile special = SpecialFile::None;  // NotAFile: what it is
  // Ok: runs of bytes that are no UTF-8 in a text that otherwise is (a damaged
  // file); each stands as one U+FFFD in the text. Not 0: ask the user first.
  std::size_t damaged = 0;
};

// The text of a file's bytes (the size limit is the reader's business).
TextFileContent decode_text_bytes(std::string_view bytes);

// Reads and decodes the file at `path`; TooLarge without reading it all when it
// holds more than `max_bytes`. Only regular files are read; opening never waits
// (a pipe without a writer would block the open itself).
TextFileContent read_text_file(const std::string& path, std::size_t max_bytes = kMaxTextFileBytes);

}  // namespace rd
