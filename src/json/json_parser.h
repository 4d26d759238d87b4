// SPDX-License-Identifier: MIT
#pragma once
// The lenient single-pass JSON parser over UTF-16 text, the merge parser, and the
// text rules both use (trimming, unescaping, classification of unquoted values,
// the number check and the two number conversions).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_node.h"

namespace rd::json {

// Result codes of the parsers.
enum ParseResult : std::int32_t {
  kParseOk = 0,
  kParseAddFailed = -1,     // a new node could not be added to its container
  kParseNoInput = -2,       // no root node or no text
  kParseNoStorage = -3,     // no storage for the work stack or a container node
  kParseMissingName = -4,   // a member without a name start (or with an empty name where one is needed)
  kParseUnbalanced = -5,    // a comma outside any container, or a container left open
  kParseEmptyElement = -7,  // an empty element after a comma, right before ']'
  kParseColonInArray = -8,  // ':' while an Array is the open container
};

// Parses `text` into `root`, which keeps its identity. The text ends at its first
// zero unit; `size` bounds it (text[size] must be a zero unit, as in a WideText).
// An empty text leaves the root alone.
std::int32_t parse_json(JsonNode* root, const char16_t* text, std::size_t size, bool decode_unicode);
// The same parse by the lenient scan alone. parse_json first tries a strict route
// for plain JSON and falls back to the scan; both must build the same tree, which
// the tests check against this.
std::int32_t parse_json_scan_only(JsonNode* root, const char16_t* text, std::size_t size, bool decode_unicode);
// The stricter variant that MergeText reads its text with: names must be quoted,
// no top-level strings or scalars.
std::int32_t parse_json_for_merge(JsonNode* target, const char16_t* text, std::size_t size, bool decode_unicode);

// Units before the first zero unit of `text`.
std::size_t wide_length(const WideText& text);

constexpr bool is_trim_unit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Removes carriage return, line feed, tab and space at both ends.
inline std::u16string_view trim_json(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_trim_unit(text[begin])) ++begin;
  while (end > begin && is_trim_unit(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Unescapes `source` into `out` (room for source.size() units) and gives the
// number of units written. A decoded zero unit ends the text there, as texts in
// the tree end at their first zero unit.
std::size_t unescape_json(std::u16string_view source, char16_t* out, bool decode_unicode);

enum class ValueClass { Null, Logical, Real, Integer, Raw };
// Classification of a trimmed unquoted value text.
ValueClass classify_value(std::u16string_view text);
bool passes_number_check(std::u16string_view text);
double real_conversion(std::u16string_view text);
// False when the integer does not fit a signed 64-bit integer.
bool integer_conversion(std::u16string_view text, std::int64_t* value);

}  // namespace rd::json
