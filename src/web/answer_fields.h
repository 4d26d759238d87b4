// SPDX-License-Identifier: MIT
#pragma once
// Reading the fields of the services' answers: text between two markers, and the
// value of a key in a JSON-like text. Fixed sequences of text operations whose
// exact results (quirks included) the callers rely on; none parses JSON properly.
// Failures give empty text.
#include "base/text.h"

namespace rd {

// The text between the first `left` at or after `start` and the next `right` after
// it; empty when either is missing. "#引号" in a marker stands for a double quote.
Text text_between(std::string_view text, std::string_view left, std::string_view right, long start = 1,
                  bool ignore_case = false);

// The value written after `key` and a colon in a JSON-like text (quotes dropped,
// nesting flattened, value ends at the first comma).
Text json_value_of(std::string_view text, std::string_view key);
Text outer_between(std::string_view text, std::string_view left, std::string_view right);
Text strip_blank_lines(std::string_view text);

// The same readers over UTF-8 answers, byte by byte: the markers and keys are
// ASCII, and an ASCII byte never occurs inside a UTF-8 sequence, so user text
// never passes code page 936 on its way.

// text_between over a UTF-8 text ("#引号" in a marker, written in UTF-8, stands for
// a double quote); start is 1.
Utf8Text text_between_utf8(std::string_view utf8, std::string_view left, std::string_view right);

// json_value_of over a UTF-8 text: the same steps and the same quirks (quotes
// dropped, nesting flattened, value ends at the first comma, blank lines stripped).
Utf8Text json_value_of_utf8(std::string_view utf8, std::string_view key);

}  // namespace rd
