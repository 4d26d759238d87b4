// libFuzzer target for the helpers that read the rewriting service's answers:
// json_value_of, text_between, outer_between, strip_blank_lines. The two helpers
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
  return 0;
}
