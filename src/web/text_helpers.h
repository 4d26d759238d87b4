// SPDX-License-Identifier: MIT
#pragma once
// Operations with which callers read the services' answers and prepare their own
// texts: markers, code-page conversion, JSON-like values, escapes, counting, the
// byte shift of remembered credentials, and the form and Base64 encoders.
// None of them changes its arguments and none reports an error: failures give
// empty text (0 for char_count).
#include "base/text.h"
#include "platform/codepage.h"

namespace rd {

// The text between the first `left` at or after `start` and the next `right` after
// it; empty when either is missing. "#引号" in a marker stands for a double quote.
Text text_between(std::string_view text, std::string_view left, std::string_view right, long start = 1,
                  bool ignore_case = false);

// UTF-16 buffer of `text` decoded in `code_page` (UTF-8 when not given).
WideText to_utf16(std::string_view text, CodePage code_page = CodePage::Utf8);
// `buffer` encoded in `code_page` (the system ANSI code page, 936, when not given).
Text from_utf16(std::u16string_view buffer, CodePage code_page = CodePage::SystemAnsi);
Text utf8_to_gbk(std::string_view text);
Text gbk_to_utf8(std::string_view text);

// The value written after `key` and a colon in a JSON-like text (quotes dropped,
// nesting flattened, value ends at the first comma).
Text json_value_of(std::string_view text, std::string_view key);
Text outer_between(std::string_view text, std::string_view left, std::string_view right);
Text strip_blank_lines(std::string_view text);

// Undoes "\u" escapes and the script language's string escapes.
Text unescape_text(std::string_view text);
Text utf16_bytes_to_text(const Bytes& bytes);

// Number of UTF-16 code units of `text` (one per Chinese character).
long char_count(std::string_view text);

// Adds (mode 1) or subtracts (any other mode) `offset` to every byte, modulo 256;
// the result ends at the first byte that became zero.
Text shift_text_bytes(std::string_view text, int offset, int mode);

// Percent-encoding of free text as UTF-8 for form bodies: "-", ".", digits and
// ASCII letters stay, every other byte becomes %XX (upper-case hex).
Text encode_form_value(std::string_view text);

// Standard Base64 with "=" padding over the bytes of `text`.
Text base64_encode(std::string_view text);

// --- User text: UTF-8 on the way out, UTF-16 on the way back ---
// What the user types keeps every character, so it never passes code page 936
// (which turns each character it lacks into "?"). The services answer in UTF-8;
// these read such answers byte by byte: the markers and keys are ASCII, and an
// ASCII byte never occurs inside a UTF-8 sequence.

// encode_form_value over UTF-8 bytes as they are. For any text code page 936 can
// hold, encode_form_value_utf8(gbk_to_utf8(t)) == encode_form_value(t).
Text encode_form_value_utf8(std::string_view utf8);

// text_between over a UTF-8 text ("#引号" in a marker, written in UTF-8, stands for
// a double quote); start is 1.
Utf8Text text_between_utf8(std::string_view utf8, std::string_view left, std::string_view right);

// json_value_of over a UTF-8 text: the same steps and the same quirks (quotes
// dropped, nesting flattened, value ends at the first comma, blank lines stripped).
Utf8Text json_value_of_utf8(std::string_view utf8, std::string_view key);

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
