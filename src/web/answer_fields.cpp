// SPDX-License-Identifier: MIT
#include "web/answer_fields.h"

#include <string>
#include <vector>

#include "web/regex_pattern.h"

namespace rd {
namespace {

// "#引号" in code page 936: stands for a double quote in text_between's markers.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

// The byte-wise primitives of the UTF-8 readers, with the results of find, find_last,
// split and replace of base/text.h (1-based positions, -1 for none).
long find_bytes(std::string_view text, std::string_view part, long start = 1) {
  // Turns the 1-based start into a 0-based offset and the hit back into a 1-based position:
  // "abcabc", "c", start 4 gives offset 3, a hit at 5 and the result 6. A start below 1 counts as
  // 1, and a start past the end finds nothing.
  if (start < 1) start = 1;
  const auto first = static_cast<std::size_t>(start - 1);
  if (first >= text.size()) return -1;
  if (part.empty()) return 1;
  const std::size_t at = text.find(part, first);
  return at == std::string_view::npos ? -1 : static_cast<long>(at) + 1;
}

long find_last_bytes(std::string_view text, std::string_view part) {
  // An empty text has no match at all.
  if (text.empty()) return -1;
  if (part.empty()) return 1;
  const std::size_t at = text.rfind(part);
  return at == std::string_view::npos ? -1 : static_cast<long>(at) + 1;
}

// Drops every occurrence of the byte and keeps the order of the rest.
std::string remove_bytes(std::string_view text, char removed) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != removed) out.push_back(c);
  return out;
}

// Neighbouring separators give an empty piece, and a separator at the end gives none: "a,,b,"
// splits into "a", "", "b". An empty text gives no pieces.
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
  // At most one CR LF is dropped at each end, before the blank lines are matched.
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
      // The run is greedy and may swallow further line feeds. In "x\n \r\ny" the first line feed,
      // the space and the carriage return are skipped. The second line feed is then kept because
      // no carriage return follows it, so the result is "x\ny".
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

}  // namespace

Text text_between(std::string_view text, std::string_view left, std::string_view right, long start, bool ignore_case) {
  // The placeholder lets a caller's marker stand for a double quote. The right marker is searched
  // only after the end of the left one, so each value runs from its left marker to the first right
  // marker that follows.
  const Text left_marker = replace(left, kQuotePlaceholder, "\"");
  const Text right_marker = replace(right, kQuotePlaceholder, "\"");
  long p = find(text, left_marker, start, ignore_case);
  if (p == -1) return {};
  p += static_cast<long>(left_marker.size());
  const long q = find(text, right_marker, p, ignore_case);
  if (q == -1) return {};
  return mid(text, p, q - p);
}

// Spans from the first left marker to the last right marker, so nested braces stay inside the
// result.
Text outer_between(std::string_view text, std::string_view left, std::string_view right) {
  const long p = find(text, left);
  const long q = find_last(text, right);
  if (p == -1 || q == -1) return {};
  const long from = p + static_cast<long>(left.size());
  return mid(text, from, q - from);
}

Text json_value_of(std::string_view text, std::string_view key) {
  // The quotes are removed first, so "key": matches as key:. The value is what follows key: in the
  // first comma-separated piece that holds it. For the piece "a:1" and key "a", p is 1 and the
  // length is 3 - 1 - 1 = 1, which gives "1".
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
  // When the pattern does not compile, the result is empty.
  if (!pattern.compile("\\n\\s*\\r", s)) return {};
  return pattern.replace();
}

Utf8Text text_between_utf8(std::string_view utf8, std::string_view left, std::string_view right) {
  // Works byte by byte on UTF-8, so neither the markers nor the text pass through code page 936.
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
  // Both positions are 1-based, so the text between the braces starts at p + 1 and is q - p - 1
  // long: "{a:1}" gives p 1, q 5 and "a:1".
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

}  // namespace rd
