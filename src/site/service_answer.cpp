// SPDX-License-Identifier: MIT
#include "site/service_answer.h"

#include <cmath>
#include <cstdint>

#include "web/script_text.h"
#include "web/text_helpers.h"
#include "web/utf16_buffer.h"

namespace rd::site {
namespace {

// Codes are small integers; a wider one is not a code of the service's.
constexpr std::int64_t kLargestCode = 999999999;
// Deeper nesting is no answer of the service's, and the check recurses.
constexpr int kMaxDepth = 1024;

// A strict reader that only says whether the text is well-formed JSON.
class StrictCheck {
 public:
  // Holds only a view, so the text must outlive the check; pos_ only moves forward.
  explicit StrictCheck(std::string_view text) : text_(text) {}

  // Skips one UTF-8 byte order mark, requires an opening brace as the first other character, reads
  // one value and allows only white space after it, so {"code":0}x or two objects in a row fail.
  bool object_text() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != '{') return false;
    if (!value(0)) return false;
    skip_space();
    return pos_ == text_.size();
  }

 private:
  // Gives 0 past the end, which matches none of the characters the callers test for, so a text cut
  // short fails at the next test.
  unsigned char peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0; }
  bool at_end() const { return pos_ >= text_.size(); }

  // Only the four JSON white-space characters; a form feed or a no-break space is not skipped and
  // fails the parse.
  void skip_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // The whole word must match, so "tru" at the end of the text fails; whatever follows the word is
  // judged by the caller.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Dispatches on the first character; anything unrecognised goes to number(), which rejects it.
  // Depth grows only on entering an object or array: {"a":[{}]} reaches depth 3.
  bool value(int depth) {
    skip_space();
    if (at_end()) return false;
    switch (text_[pos_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    // Checked before anything is consumed: 1024 nested levels pass and the 1025th fails, which
    // bounds the recursion.
    if (depth > kMaxDepth) return false;
    ++pos_;  // '{'
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      // Keys must be strings, so a trailing comma as in {"a":1,} fails here because the next
      // character is not a quote.
      if (peek() != '"' || !string()) return false;
      skip_space();
      if (peek() != ':') return false;
      ++pos_;
      if (!value(depth)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // '['
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      // A trailing comma as in [1,] fails because value() then sees ']' and number() rejects it.
      if (!value(depth)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return false;
      ++pos_;
      return true;
    }
  }

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  bool digits() {
    if (!is_digit(peek())) return false;
    while (is_digit(peek())) ++pos_;
    return true;
  }

  // Follows the JSON number grammar: no plus sign and no leading dot, and digits are required
  // after the point and after the exponent. A leading zero stands alone, so in 01 the 0 is read
  // and the caller then fails on the 1.
  bool number() {
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool string() {
    ++pos_;  // '"'
    while (!at_end()) {
      const unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        const unsigned char e = peek();
        if (e == 'u') {
          ++pos_;
          for (int i = 0; i < 4; ++i) {
            if (!is_hex(peek())) return false;
            ++pos_;
          }
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
        ++pos_;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      if (!utf8_sequence()) return false;
    }
    return false;  // the string never ends
  }

  // One multi-byte UTF-8 sequence: no overlong form, no surrogate, nothing past U+10FFFF.
  bool utf8_sequence() {
    const unsigned char lead = peek();
    int follow = 0;
    // The lead byte sets the count of following bytes and narrows the second byte's range: E0
    // needs A0..BF against overlong forms, ED needs 80..9F against surrogates, F0 needs 90..BF and
    // F4 80..8F to stay within U+10FFFF. C0, C1, F5 and above, and any continuation byte, are
    // never leads.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++pos_;
    for (int i = 0; i < follow; ++i) {
      const unsigned char c = peek();
      if (at_end() || c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) return false;
      ++pos_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Turns "code" into decimal text, so 0, 0.0, "0", "00" and "-0" all compare equal to "0".
std::optional<Text> code_text(const JsonDocument& object) {
  switch (object.GetKind("code")) {
    case JsonKind::Integer: {
      const std::int64_t code = object.GetInteger64("code");
      // Nine digits either way, so numbers and strings agree: 1e9 written as a number fails, like
      // a ten-digit string.
      if (code > kLargestCode || code < -kLargestCode) return std::nullopt;
      return std::to_string(code);
    }
    case JsonKind::Real: {
      const double d = object.GetReal("code");
      // A fraction such as 1.5, infinity or NaN is no code.
      if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > static_cast<double>(kLargestCode))
        return std::nullopt;
      return std::to_string(static_cast<std::int64_t>(d));
    }
    case JsonKind::String: {
      const WideText text = object.GetStringW(u"code");
      // A string is an optional minus and one to nine decimal digits, nothing else: "", "-", "+1"
      // and " 1" fail. Nine digits cannot overflow the 64-bit value.
      std::size_t first = (!text.empty() && text[0] == u'-') ? 1 : 0;
      const std::size_t count = text.size() - first;
      if (count < 1 || count > 9) return std::nullopt;
      std::int64_t value = 0;
      for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
        value = value * 10 + (text[i] - u'0');
      }
      return std::to_string(first ? -value : value);  // "00" and "-0" are the code 0
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool is_json_object(std::string_view body) { return StrictCheck(body).object_text(); }

std::optional<JsonDocument> read_json_object(std::string_view body) {
  if (!is_json_object(body)) return std::nullopt;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  JsonDocument document;
  if (!document.ResetW(to_utf16(body, CodePage::Utf8), /*decode_unicode=*/true)) return std::nullopt;
  if (document.GetKind() != JsonKind::Object) return std::nullopt;
  return document;
}

// Needs both a strict object and a readable code, so {"code":true} or an object without a code
// gives none.
std::optional<ServiceAnswer> read_service_answer(std::string_view body) {
  std::optional<JsonDocument> object = read_json_object(body);
  if (!object) return std::nullopt;
  std::optional<Text> code = code_text(*object);
  if (!code) return std::nullopt;
  return ServiceAnswer{std::move(*object), std::move(*code)};
}

bool is_blank(std::u16string_view text) {
  // Empty text is blank because the loop finds no other character; each UTF-16 unit is tested
  // alone against the listed spaces.
  for (const char16_t c : text) {
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                       c == 0x3000;
    if (!space) return false;
  }
  return true;
}

std::optional<WideText> service_message(std::string_view answer) {
  // Reads "msg" from the raw answer without the strict check, so a message is found even in an
  // answer read_service_answer rejects.
  WideText message = unescape_to_utf16(json_value_of_utf8(answer, "msg"));
  if (is_blank(message)) return std::nullopt;
  return message;
}

WideText service_message_or(std::string_view answer, std::string_view fallback) {
  // Moves the found message out; otherwise converts the fallback, kUnrecognisedAnswerText by
  // default.
  if (std::optional<WideText> message = service_message(answer)) return std::move(*message);
  return to_utf16(fallback, CodePage::Utf8);
}

}  // namespace rd::site
