// SPDX-License-Identifier: MIT
#pragma once
// Small text helpers of the demo server: JSON string writing, form and cookie
// parsing, UTF-8 checks, random tokens and local dates.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

// A JSON string literal (with its quotes) the way common PHP services write it:
// pure ASCII, every non-ASCII character as \uXXXX (surrogate pairs above the BMP),
// every slash as \/. Double quotes are written \u0022 (PHP's JSON_HEX_QUOT), so a
// reader that cuts at the first quote-and-brace never stops inside a value.
// Invalid UTF-8 becomes \ufffd.
std::string php_json_string(std::string_view utf8);
// A JSON string literal keeping UTF-8 as it is (standard escapes only).
std::string utf8_json_string(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8 into code points; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view utf8);
std::string encode_utf8(std::u32string_view text);
// Number of UTF-16 code units of a UTF-8 text.
size_t utf16_length(std::string_view utf8);

// Percent-decoding of one form field; "+" is a space, as in any form decoder.
std::string percent_decode(std::string_view text);
// A form field's decoded bytes as UTF-8: taken as they are when they are valid
// UTF-8, else read as code page 936 (a client that sent typed text unencoded).
std::string field_as_utf8(std::string_view raw);

// application/x-www-form-urlencoded fields in order (names and values decoded to UTF-8).
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields parse_form(std::string_view body);
// The first value of `name`, or "" (found = false when absent).
std::string form_value(const FormFields& fields, std::string_view name, bool* found = nullptr);
std::vector<std::string> form_values(const FormFields& fields, std::string_view name);

// Cookie header: name -> first value.
std::map<std::string, std::string> parse_cookie_header(std::string_view header);

// Random lower-case token of `length` characters from `alphabet` (libsodium randomness).
std::string random_token(size_t length, std::string_view alphabet = "0123456789abcdef");

std::string md5_hex(std::string_view bytes);

// Local calendar date as YYYY-MM-DD, `days` after the given moment.
std::string local_date(std::time_t when, int days = 0);
std::time_t now_seconds();

std::string base64(std::string_view bytes);
bool from_base64(std::string_view text, std::string& out);

}  // namespace demo
