// SPDX-License-Identifier: MIT
#include "workspace/segment.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <climits>
#include <memory>

namespace rd {
namespace {

// Building a word iterator loads ICU's rules (some 10 ms the first time, a few
// microseconds after); each thread keeps one and points it at each new text.
icu::BreakIterator* thread_word_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  thread_local bool tried = false;
  if (!tried) {
    tried = true;
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator.reset();
  }
  return iterator.get();
}

// Runs `on_boundary(offset)` for every boundary after 0, ascending. False when ICU
// could not be used (no iterator, or a text too long for its 32-bit offsets).
template <typename OnBoundary>
bool for_each_boundary(std::u16string_view text, OnBoundary on_boundary) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  icu::BreakIterator* iterator = thread_word_iterator();
  if (!iterator) return false;
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return false;
  iterator->setText(utext, status);
  if (U_FAILURE(status)) {
    utext_close(utext);
    return false;
  }
  iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    on_boundary(static_cast<std::size_t>(end));
  }
  // The iterator keeps a shallow copy of the UText; leave it on an empty text so it
  // never points at the caller's buffer after we return.
  static const char16_t kEmpty[1] = {0};
  UErrorCode reset_status = U_ZERO_ERROR;
  UText* empty = utext_openUChars(nullptr, kEmpty, 0, &reset_status);
  if (U_SUCCESS(reset_status)) iterator->setText(empty, reset_status);
  utext_close(empty);
  utext_close(utext);
  return true;
}

UChar32 code_point_at(std::u16string_view text, std::size_t i) {
  const char16_t lead = text[i];
  if (U16_IS_LEAD(lead) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
    return U16_GET_SUPPLEMENTARY(lead, text[i + 1]);
  }
  return lead;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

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
  const bool done = for_each_boundary(text, [&](std::size_t end) { boundaries.push_back(end); });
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
    if (end <= begin) return;
    tokens.push_back(Token{begin, end - begin, kind_of(text.substr(begin, end - begin))});
    begin = end;
  };
  if (!for_each_boundary(text, add)) {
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
  for (std::size_t i = 0; i < text.size(); ++count) i += U16_LENGTH(code_point_at(text, i));
  return count;
}

}  // namespace rd
