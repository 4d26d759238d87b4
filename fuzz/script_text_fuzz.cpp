// SPDX-License-Identifier: MIT
// libFuzzer target for the text helpers that run a script engine on outside text:
// unescape_text and unescape_to_utf16 (the rewriting result) and char_count (the
// live count).
// Each call starts a fresh engine, so this target is slow by nature (about a
// millisecond per input under the sanitizers). Input: the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "web/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // the results are at most 2000 characters
  const rd::Text text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != rd::Text::npos) return 0;  // a Text never holds a zero byte

  (void)rd::unescape_text(text);
  // Undoing escapes never makes a text longer: every escape stands for fewer units
  // than it takes, and a text the script cannot take comes back as it was.
  if (rd::unescape_to_utf16(text).size() > rd::to_utf16(text, rd::CodePage::Utf8).size()) __builtin_trap();
  // The script engine counts what the conversion gives, unit for unit, whatever
  // the bytes (a failing engine would give 0).
  const long count = rd::char_count(text);
  if (count != static_cast<long>(rd::to_utf16(text, rd::CodePage::SystemAnsi).size())) __builtin_trap();
  return 0;
}
