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

}  // namespace rd
