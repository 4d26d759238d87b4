// SPDX-License-Identifier: MIT
// libFuzzer target for the helpers that read the rewriting service's answers:
// json_value_of, text_between, outer_between, strip_blank_lines, and their UTF-8
// twins (which must agree with them on ASCII answers). The helpers
// that run a script engine have their own target (script_text_fuzz), so this one
// runs at the speed of the plain text code.
// Input: text \0 key or left marker \0 right marker.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "web/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = rd_fuzz::pieces(data, size, 3);
  const rd::Text& text = parts[0];

  const rd::Text between = rd::text_between(text, parts[1], parts[2]);
  if (between.size() > text.size()) __builtin_trap();
  (void)rd::text_between(text, parts[1], parts[2], 3, true);
  const rd::Text outer = rd::outer_between(text, parts[1], parts[2]);
  if (outer.size() > text.size()) __builtin_trap();

  (void)rd::json_value_of(text, parts[1]);
  (void)rd::json_value_of(text, "code");
  (void)rd::json_value_of(text, "msg");

  const rd::Text stripped = rd::strip_blank_lines(text);
  if (stripped.size() > text.size()) __builtin_trap();

  const rd::Utf8Text between_utf8 = rd::text_between_utf8(text, parts[1], parts[2]);
  if (between_utf8.size() > text.size()) __builtin_trap();
  const rd::Utf8Text value_utf8 = rd::json_value_of_utf8(text, parts[1]);
  if (value_utf8.size() > text.size()) __builtin_trap();
  // On ASCII the code page 936 readers step byte by byte too: both must agree.
  const auto ascii = [](const rd::Text& t) {
    for (const char c : t)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
  };
  if (text.size() < 4096 && ascii(text) && ascii(parts[1]) && ascii(parts[2])) {
    if (value_utf8 != rd::json_value_of(text, parts[1])) __builtin_trap();
    if (rd::json_value_of_utf8(text, "msg") != rd::json_value_of(text, "msg")) __builtin_trap();
    if (between_utf8 != between) __builtin_trap();
  }
  return 0;
}
