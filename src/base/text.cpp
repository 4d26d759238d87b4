// SPDX-License-Identifier: MIT
#include "base/text.h"

namespace rd {
namespace {

constexpr unsigned char kFullWidthSpaceByte = 0xA1;

// Lowers ASCII capitals only, by adding 32 ('A' 65 becomes 'a' 97); every other byte, lead and
// trail bytes included, passes unchanged.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Compares `part` against `text` at `pos`, character by character, so that case
// folding only touches single-byte characters (a trail byte can look like a letter).
bool matches_at(std::string_view text, std::size_t pos, std::string_view part, bool ignore_case) {
  // Callers pass pos below text.size(), so the subtraction cannot wrap; a part longer than the
  // rest of the text fails at once.
  if (text.size() - pos < part.size()) return false;
  if (!ignore_case) {
    if (text.compare(pos, part.size(), part) != 0) return false;
  } else {
    std::size_t i = 0;
    while (i < part.size()) {
      const auto c = static_cast<unsigned char>(part[i]);
      const std::size_t len = char_length(part, i);
      // A double-byte character of the part must match both bytes exactly; only single-byte
      // characters go through fold.
      if (len == 2) {
        if (text[pos + i] != part[i] || text[pos + i + 1] != part[i + 1]) return false;
      } else if (fold(static_cast<unsigned char>(text[pos + i])) != fold(c)) {
        return false;
      }
      i += len;
    }
  }
  // The match must end on a character boundary of the text: a part ending in a lone
  // lead byte must not swallow the first half of a double-byte character.
  std::size_t end = pos;
  while (end < pos + part.size()) end += char_length(text, end);
  return end == pos + part.size();
}

// `len` comes from char_length at `pos`, so a two-byte check always has its second byte; a
// full-width space is the pair A1 A1.
bool is_space_at(std::string_view text, std::size_t pos, std::size_t len) {
  if (len == 1) return text[pos] == ' ';
  return static_cast<unsigned char>(text[pos]) == kFullWidthSpaceByte &&
         static_cast<unsigned char>(text[pos + 1]) == kFullWidthSpaceByte;
}

}  // namespace

std::size_t char_length(std::string_view text, std::size_t pos) {
  // A lead byte with nothing after it counts as one byte, so a walk that adds char_length always
  // ends exactly at text.size().
  return (is_lead_byte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

long find(std::string_view text, std::string_view part, long start, bool ignore_case) {
  // Positions walk from byte 0 on character boundaries even when `start` is later, so a `start`
  // inside a double-byte character finds nothing until the next whole character. An empty `part`
  // answers 1, not `start`.
  if (start < 1) start = 1;
  const auto first = static_cast<std::size_t>(start - 1);
  if (first >= text.size()) return -1;
  if (part.empty()) return 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = char_length(text, pos);
    // With ignore_case the first-byte test is skipped, because the first letters may differ in
    // case.
    if (pos >= first && (ignore_case || text[pos] == part[0]) && matches_at(text, pos, part, ignore_case))
      return static_cast<long>(pos) + 1;
    pos += len;
  }
  return -1;
}

long find_last(std::string_view text, std::string_view part, bool ignore_case) {
  if (text.empty()) return -1;
  if (part.empty()) return 1;
  long found = -1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Every boundary is tried and the last hit kept; an empty text returns -1 before the
    // empty-part answer of 1.
    if (matches_at(text, pos, part, ignore_case)) found = static_cast<long>(pos) + 1;
    pos += char_length(text, pos);
  }
  return found;
}

Text left(std::string_view text, long n) {
  if (n <= 0) return {};
  // substr clamps an `n` past the end: left("abc", 10) gives "abc". The cut is by bytes and may
  // split a double-byte character.
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text right(std::string_view text, long n) {
  if (n <= 0) return {};
  const auto count = std::min(text.size(), static_cast<std::size_t>(n));
  return Text(text.substr(text.size() - count));
}

Text mid(std::string_view text, long start, long n) {
  // `start` is 1-based: mid("abcd", 2, 2) gives "bc"; a start past the end gives empty, and an `n`
  // past the end is clamped.
  if (n <= 0 || start < 1 || static_cast<std::size_t>(start) > text.size()) return {};
  return Text(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n)));
}

// replace and split walk the text once: calling find again for every occurrence
// would re-walk the character boundaries from the start each time.
Text replace(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty() || text.empty()) return Text(text);
  Text out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == from[0] && matches_at(text, pos, from, false)) {
      out.append(to);
      // Jumping past the whole match keeps the scan off the inserted text and off overlapping
      // matches: replace("aaa", "aa", "b") gives "ba".
      pos += from.size();
      continue;
    }
    const std::size_t len = char_length(text, pos);
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

std::vector<Text> split(std::string_view text, std::string_view separator) {
  std::vector<Text> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == separator[0] && matches_at(text, pos, separator, false)) {
      pieces.emplace_back(text.substr(piece_start, pos - piece_start));
      pos += separator.size();
      piece_start = pos;
      continue;
    }
    pos += char_length(text, pos);
  }
  // A separator at the very end leaves piece_start == text.size(), so no empty last piece is
  // added; split("a,,b", ",") gives "a", "", "b".
  if (piece_start < text.size()) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

Text trim(std::string_view text) {
  std::size_t pos = 0;
  // begin == text.size() marks that no non-space character has been seen yet; end tracks the byte
  // just past the last one.
  std::size_t begin = text.size();
  std::size_t end = 0;
  while (pos < text.size()) {
    const std::size_t len = char_length(text, pos);
    if (!is_space_at(text, pos, len)) {
      if (begin == text.size()) begin = pos;
      // For "  ab " begin becomes 2 and end 4, giving "ab"; an all-space text keeps begin at size
      // and end at 0, giving empty.
      end = pos + len;
    }
    pos += len;
  }
  if (begin >= end) return {};
  return Text(text.substr(begin, end - begin));
}

Text remove_spaces(std::string_view text) {
  Text out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = char_length(text, pos);
    if (!is_space_at(text, pos, len)) out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

}  // namespace rd
