// SPDX-License-Identifier: MIT
#include "web/text_helpers.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/script_engine.h"
#include "web/regex_pattern.h"

namespace rd {
namespace {

// "#引号" in code page 936: stands for a double quote in text_between's markers.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";
// While a text passes through the script engine a "'" would end its string literal,
// so it travels as the full-width right single quotation mark, and CR LF (which may
// not appear in a literal) as "{$}".
constexpr std::string_view kQuoteSubstitute = "\xA1\xAF";
constexpr std::string_view kLineBreakSubstitute = "{$}";

// The byte-wise primitives of the UTF-8 readers, with the results of find, find_last,
// split and replace of base/text.h (1-based positions, -1 for none).
long find_bytes(std::string_view text, std::string_view part, long start = 1) {
  if (start < 1) start = 1;
  const auto first = static_cast<std::size_t>(start - 1);
  if (first >= text.size()) return -1;
  if (part.empty()) return 1;
  const std::size_t at = text.find(part, first);
  return at == std::string_view::npos ? -1 : static_cast<long>(at) + 1;
}

long find_last_bytes(std::string_view text, std::string_view part) {
  if (text.empty()) return -1;
  if (part.empty()) return 1;
  const std::size_t at = text.rfind(part);
  return at == std::string_view::npos ? -1 : static_cast<long>(at) + 1;
}

std::string remove_bytes(std::string_view text, char removed) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != removed) out.push_back(c);
  return out;
}

std::vector<std::string> split_bytes(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] != separator) continue;
    pieces.emplace_back(text.substr(piece_start, pos - piece_start));
    piece_start = pos + 1;
  }
  if (piece_start < text.size()) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

// ASCII white space as the pattern object's \s matches it.
bool is_pattern_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strip_blank_lines over bytes: the pattern "\n\s*\r" (greedy, every match) is
// matched by hand, so a UTF-8 text never passes code page 936 on its way.
std::string strip_blank_lines_bytes(std::string_view text) {
  std::string s(text);
  if (left(s, 2) == "\r\n") s.erase(0, 2);
  if (right(s, 2) == "\r\n") s.erase(s.size() - 2);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n') {
      // The run of white space after the line feed, up to its last carriage return.
      std::size_t last_cr = std::string::npos;
      for (std::size_t j = i + 1; j < s.size() && is_pattern_space(s[j]); ++j)
        if (s[j] == '\r') last_cr = j;
      if (last_cr != std::string::npos) {
        i = last_cr + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// While a value passes through the script's string literal, the characters that
// would end the literal or the line travel as noncharacters (which no text the
// user types holds) and are turned back afterwards.
constexpr char16_t kWideQuoteSubstitute = u'\uFDD0';
constexpr std::pair<char16_t, char16_t> kWideSubstitutes[] = {
    {u'\'', kWideQuoteSubstitute}, {u'\r', u'\uFDD1'}, {u'\n', u'\uFDD2'}, {u'\u2028', u'\uFDD3'}, {u'\u2029', u'\uFDD4'},
};

}  // namespace

Text text_between(std::string_view text, std::string_view left, std::string_view right, long start,
                  bool ignore_case) {
  const Text left_marker = replace(left, kQuotePlaceholder, "\"");
  const Text right_marker = replace(right, kQuotePlaceholder, "\"");
  long p = find(text, left_marker, start, ignore_case);
  if (p == -1) return {};
  p += static_cast<long>(left_marker.size());
  const long q = find(text, right_marker, p, ignore_case);
  if (q == -1) return {};
  return mid(text, p, q - p);
}

WideText to_utf16(std::string_view text, CodePage code_page) { return to_wide(text, code_page); }

Text from_utf16(std::u16string_view buffer, CodePage code_page) {
  // The buffer is zero-terminated: nothing after the first zero unit belongs to it.
  const std::size_t end = buffer.find(u'\0');
  return from_wide(buffer.substr(0, end), code_page);
}

Text utf8_to_gbk(std::string_view text) { return from_utf16(to_utf16(text, CodePage::Utf8), CodePage::Gbk936); }

Text gbk_to_utf8(std::string_view text) { return from_utf16(to_utf16(text, CodePage::Gbk936), CodePage::Utf8); }

Text outer_between(std::string_view text, std::string_view left, std::string_view right) {
  const long p = find(text, left);
  const long q = find_last(text, right);
  if (p == -1 || q == -1) return {};
  const long from = p + static_cast<long>(left.size());
  return mid(text, from, q - from);
}

Text json_value_of(std::string_view text, std::string_view key) {
  Text s = replace(text, "\"", "");
  s = outer_between(s, "{", "}");
  s = replace(s, "}", "");
  s = replace(s, "{", "");
  const Text wanted = Text(key) + ":";
  Text value;
  for (const Text& piece : split(s, ",")) {
    const long p = find(piece, wanted);
    if (p != -1) {
      value = right(piece, static_cast<long>(piece.size()) - p - static_cast<long>(key.size()));
      break;
    }
  }
  return strip_blank_lines(value);
}

Text strip_blank_lines(std::string_view text) {
  Text s(text);
  if (left(s, 2) == "\r\n") s.erase(0, 2);
  if (right(s, 2) == "\r\n") s.erase(s.size() - 2);
  RegexPattern pattern;
  if (!pattern.compile("\\n\\s*\\r", s)) return {};
  return pattern.replace();
}

Text unescape_text(std::string_view text) {
  Text t = replace(text, "\r\n", kLineBreakSubstitute);
  if (!t.empty() && t.front() == '\r') t.erase(0, 1);
  if (find(t, "\\u") != -1) t = replace(t, "\\u", "%u");
  t = replace(t, "'", kQuoteSubstitute);

  // The text becomes a string literal of the script, so its own backslash escapes
  // are decoded there, and unescape() decodes %uXXXX and %XX. It cannot end the
  // literal early: every "'" was substituted above.
  Text r;
  {
    ScriptEngine engine;
    const WideText source = u"function xx(){var x='" + to_utf16(t, CodePage::SystemAnsi) + u"';return unescape(x);}";
    if (engine.execute_statement(source)) {
      if (const auto result = engine.run_text("xx")) r = from_utf16(*result, CodePage::SystemAnsi);
    }
  }
  // A script that failed (a lone line feed in the literal, say) or gave nothing.
  if (r.empty()) r = utf16_bytes_to_text(to_bytes(t));
  r = replace(r, kQuoteSubstitute, "'");
  return replace(r, kLineBreakSubstitute, "\r\n");
}

Text utf16_bytes_to_text(const Bytes& bytes) {
  WideText units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return from_utf16(units, CodePage::SystemAnsi);
}

long char_count(std::string_view text) {
  ScriptEngine engine;
  if (!engine.execute_statement(u"function len(t){return t.length;}")) return 0;
  return engine.run_integer("len", {to_utf16(text, CodePage::SystemAnsi)}).value_or(0);
}

Text shift_text_bytes(std::string_view text, int offset, int mode) {
  const int step = (offset % 256 + 256) % 256;
  Text out;
  out.reserve(text.size());
  for (const char c : text) {
    const int b = static_cast<unsigned char>(c);
    const int shifted = (mode == 1 ? b + step : b - step + 256) % 256;
    if (shifted == 0) break;  // the text ends at its first zero byte
    out.push_back(static_cast<char>(shifted));
  }
  return out;
}

Text encode_form_value(std::string_view text) {
  if (text.empty()) return {};
  return encode_form_value_utf8(gbk_to_utf8(text));
}

Text encode_form_value_utf8(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

Utf8Text text_between_utf8(std::string_view utf8, std::string_view left, std::string_view right) {
  static constexpr std::string_view kQuotePlaceholderUtf8 = "#\xE5\xBC\x95\xE5\x8F\xB7";  // "#引号"
  auto marker = [](std::string_view m) {
    std::string out;
    for (std::size_t at = 0; at < m.size();) {
      if (m.substr(at, kQuotePlaceholderUtf8.size()) == kQuotePlaceholderUtf8) {
        out.push_back('"');
        at += kQuotePlaceholderUtf8.size();
      } else {
        out.push_back(m[at++]);
      }
    }
    return out;
  };
  const std::string left_marker = marker(left);
  const std::string right_marker = marker(right);
  long p = find_bytes(utf8, left_marker);
  if (p == -1) return {};
  p += static_cast<long>(left_marker.size());
  const long q = find_bytes(utf8, right_marker, p);
  if (q == -1) return {};
  return mid(utf8, p, q - p);
}

Utf8Text json_value_of_utf8(std::string_view utf8, std::string_view key) {
  std::string s = remove_bytes(utf8, '"');
  const long p = find_bytes(s, "{");
  const long q = find_last_bytes(s, "}");
  if (p == -1 || q == -1) {
    s.clear();
  } else {
    s = mid(s, p + 1, q - p - 1);
  }
  s = remove_bytes(remove_bytes(s, '}'), '{');
  const std::string wanted = std::string(key) + ":";
  std::string value;
  for (const std::string& piece : split_bytes(s, ',')) {
    const long at = find_bytes(piece, wanted);
    if (at != -1) {
      value = right(piece, static_cast<long>(piece.size()) - at - static_cast<long>(key.size()));
      break;
    }
  }
  return strip_blank_lines_bytes(value);
}

WideText unescape_to_utf16(std::string_view utf8) {
  const WideText input = to_wide(utf8, CodePage::Utf8);
  // Each "\u" escape becomes a %u sequence for unescape(); every "%" of the text is
  // written %25 first, so unescape() gives it back as it was. An escaped backslash
  // is taken as a pair, so "\\u" stays a backslash followed by "u".
  WideText t;
  t.reserve(input.size() + input.size() / 4);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char16_t c = input[i];
    if (c == u'%') {
      t += u"%25";
    } else if (c == u'\\' && i + 1 < input.size()) {
      if (input[i + 1] == u'u') {
        t += u"%u";
      } else {
        t.push_back(c);
        if (input[i + 1] == u'%') {
          t += u"%25";
        } else {
          t.push_back(input[i + 1]);
        }
      }
      ++i;
    } else {
      t.push_back(c);
    }
  }
  for (const auto& [from, to] : kWideSubstitutes)
    for (char16_t& u : t)
      if (u == from) u = to;

  std::optional<WideText> decoded;
  {
    ScriptEngine engine;
    if (engine.execute_statement(u"function xx(){var x='" + t + u"';return unescape(x);}")) decoded = engine.run_text("xx");
  }
  // A value the literal cannot hold (it ends in a backslash, say) is shown as it came.
  if (!decoded) return input;
  WideText r = std::move(*decoded);
  for (const auto& [original, substitute] : kWideSubstitutes)
    for (char16_t& u : r)
      if (u == substitute) u = original;
  return r;
}

long char_count_utf16(std::u16string_view text) { return static_cast<long>(text.size()); }

Text base64_encode(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(text[i]) << 16) |
                            (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const std::size_t rest = text.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace rd
