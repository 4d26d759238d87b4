// SPDX-License-Identifier: MIT
#pragma once
// Texts that pass through the script engine: escapes undone by the script's own
// string literal and unescape(), and lengths counted as the script counts them
// (UTF-16 code units). Failures give empty text (0 for char_count).
#include "base/text.h"

namespace rd {

// Undoes "\u" escapes and the script language's string escapes.
Text unescape_text(std::string_view text);
// The bytes read as UTF-16 little-endian, in the system ANSI code page.
Text utf16_bytes_to_text(const Bytes& bytes);

// Number of UTF-16 code units of `text` (one per Chinese character).
long char_count(std::string_view text);

// unescape_text for a UTF-8 value, giving UTF-16: the "\u" escapes and the script
// language's string escapes are undone by the same script. Unlike unescape_text,
// every other character is kept: a "%" stays a "%" (only the escapes become %u
// sequences for the script), line breaks and quotes of every kind survive, and a
// value the script cannot take (a trailing backslash) comes back as it came.
WideText unescape_to_utf16(std::string_view utf8);

// Number of UTF-16 code units, the count the service limits (one per Chinese
// character; two for a character beyond the BMP, such as an emoji).
long char_count_utf16(std::u16string_view text);

}  // namespace rd
