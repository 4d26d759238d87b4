// libFuzzer target for the helpers that read the rewriting service's answers:
// json_value_of, unescape_text, text_between, strip_blank_lines (and outer_between,
// char_count). Input: text \0 key or left marker \0 right marker.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "web/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // unescape_text and char_count each run a script engine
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

  (void)rd::unescape_text(text);
  // The script engine counts what the conversion gives, unit for unit, whatever
  // the bytes (a failing engine would give 0).
  const long count = rd::char_count(text);
  if (count != static_cast<long>(rd::to_utf16(text, rd::CodePage::SystemAnsi).size())) __builtin_trap();
  return 0;
}
