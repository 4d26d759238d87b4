// SPDX-License-Identifier: MIT
// libFuzzer target for the INI reader and writer, on a file's content in memory
// (the file functions only add the reading and the atomic write around it): an
// arbitrary content, read for a section and key taken from the input, written and
// read again. Input: content \0 section \0 key \0 value.
// Checked: the write is refused exactly when the value holds a line break; a value
// that was written reads back unchanged; the remembered account's key reads as
// before when another key was written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/ini_file.h"

namespace {

// Names that cannot be stored as given (brackets, '=', line breaks, blanks at the
// ends) may legitimately not read back: only plain names are checked.
bool plain(const std::string& name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == ';') return false;
  return name.find_first_of("[]=\r\n\t;") == std::string::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = rd_fuzz::pieces(data, size, 4);
  const std::string& content = parts[0];
  const std::string& section = parts[1];
  const std::string& key = parts[2];
  const std::string& value = parts[3];

  (void)rd::ini_read_content(content, section, key);
  const rd::Text account = rd::ini_read_content(content, "User", "username");

  const auto written = rd::ini_write_content(content, section, key, value);
  const bool line_break = value.find_first_of("\r\n") != std::string::npos;
  if (written.has_value() == line_break) __builtin_trap();
  if (!written || !plain(section) || !plain(key)) return 0;

  // The last piece keeps any further zero bytes; a zero ends a Text value.
  const bool whole = value.find('\0') == std::string::npos;
  if (whole && rd::ini_read_content(*written, section, key) != value) __builtin_trap();
  if (!(same_name(section, "User") && same_name(key, "username")) &&
      rd::ini_read_content(*written, "User", "username") != account)
    __builtin_trap();
  return 0;
}
