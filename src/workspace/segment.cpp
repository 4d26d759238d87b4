// SPDX-License-Identifier: MIT
#include "workspace/segment.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "workspace/detail/break_iteration.h"

namespace rd {
namespace {

// Joins a lead surrogate at `i` with a following trail into one code point; any other unit, a lone
// surrogate included, is returned as it stands, so U16_LENGTH of it is 1.
UChar32 code_point_at(std::u16string_view text, std::size_t i) {
  const char16_t lead = text[i];
  if (U16_IS_LEAD(lead) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
    return U16_GET_SUPPLEMENTARY(lead, text[i + 1]);
  }
  return lead;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

// A single letter or digit anywhere makes a Word ("3.14", "v2"). A token of only white space is
// Space. Otherwise its first code point decides between Punctuation and Symbol.
TokenKind kind_of(std::u16string_view token) {
  bool all_space = true;
  for (std::size_t i = 0; i < token.size(); i += U16_LENGTH(code_point_at(token, i))) {
    const UChar32 c = code_point_at(token, i);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c)) return TokenKind::Word;
    if (!is_space(c)) all_space = false;
  }
  if (all_space) return TokenKind::Space;
  return u_ispunct(code_point_at(token, 0)) ? TokenKind::Punctuation : TokenKind::Symbol;
}

}  // namespace

std::vector<std::size_t> word_boundaries(std::u16string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (text.empty()) return boundaries;
  const bool done =
      detail::for_each_break(detail::BreakKind::Word, text, [&](std::size_t end) { boundaries.push_back(end); });
  // A false return means break iteration was unavailable, so any boundaries pushed so far are
  // discarded.
  if (!done) {
    // Without ICU: every code point boundary.
    boundaries.resize(1);
    for (std::size_t i = 0; i < text.size();) {
      i += U16_LENGTH(code_point_at(text, i));
      boundaries.push_back(i);
    }
  }
  return boundaries;
}

std::vector<Token> segment_words(std::u16string_view text) {
  std::vector<Token> tokens;
  // About 1.7 UTF-16 units a token in Chinese prose.
  tokens.reserve(text.size() / 2 + 1);
  std::size_t begin = 0;
  auto add = [&](std::size_t end) {
    // Skips empty ranges; `begin` moves only when a token is added.
    if (end <= begin) return;
    tokens.push_back(Token{begin, end - begin, kind_of(text.substr(begin, end - begin))});
    begin = end;
  };
  if (!detail::for_each_break(detail::BreakKind::Word, text, add)) {
    // Drops any tokens added before the break iteration failed.
    tokens.clear();
    begin = 0;
    for (std::size_t i = 0; i < text.size();) {
      i += U16_LENGTH(code_point_at(text, i));
      add(i);
    }
  }
  return tokens;
}

std::size_t count_code_points(std::u16string_view text) {
  std::size_t count = 0;
  // Counts steps, not units: "a😀" has 3 units and counts 2.
  for (std::size_t i = 0; i < text.size(); ++count) i += U16_LENGTH(code_point_at(text, i));
  return count;
}

}  // namespace rd
