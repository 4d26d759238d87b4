// SPDX-License-Identifier: MIT
#pragma once
// Text, Bytes and WideText, and the text primitives every module relies on.
//
// Text is a byte string in code page 936. Positions are 1-based byte positions and
// -1 means "not found". Searches move over whole code page 936 characters: a lead
// byte 0x81..0xFE and the byte after it form one character and are never split or
// matched in the middle.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rd {

using Text = std::string;                 // code page 936 bytes
using Utf8Text = std::string;             // UTF-8 bytes: user text on its way to a service
using Bytes = std::vector<std::uint8_t>;  // counted byte buffer (response bodies)
using WideText = std::u16string;          // UTF-16 code units

// True when `b` starts a double-byte character of code page 936.
constexpr bool is_lead_byte(unsigned char b) { return b >= 0x81 && b <= 0xFE; }

// Byte length of the character that starts at `pos` (1 or 2; 1 for a lead byte at
// the very end of the text).
std::size_t char_length(std::string_view text, std::size_t pos);

// 1-based position of the first `part` at or after `start` (below 1 counts as 1),
// or -1. An empty `part` gives 1 when the searched stretch is non-empty, else -1.
// ignore_case folds ASCII letters of single-byte characters only.
long find(std::string_view text, std::string_view part, long start = 1, bool ignore_case = false);
// 1-based position of the last `part`, or -1.
long find_last(std::string_view text, std::string_view part, bool ignore_case = false);

Text left(std::string_view text, long n);
Text right(std::string_view text, long n);
Text mid(std::string_view text, long start, long n);

// Replaces every `from` by `to`, left to right, never inside a replacement.
Text replace(std::string_view text, std::string_view from, std::string_view to);
// Pieces in order; empty text gives none; a separator at the very end gives no
// empty last piece; two in a row (or one at the start) give an empty piece.
std::vector<Text> split(std::string_view text, std::string_view separator);
// Removes ASCII spaces and full-width spaces (A1 A1) at both ends, nothing else.
Text trim(std::string_view text);
// Removes every ASCII space and full-width space.
Text remove_spaces(std::string_view text);

inline Text to_text(const Bytes& bytes) { return Text(bytes.begin(), bytes.end()); }
inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace rd
