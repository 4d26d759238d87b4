// SPDX-License-Identifier: MIT
#pragma once
// Word segmentation of UTF-16 text with ICU's word BreakIterator: Chinese by ICU's
// dictionary ([我们][发现][这个][方法]), Latin words and numbers whole ("It's",
// "3.14"), each emoji (with its modifiers and joiners) as one token, and every
// punctuation mark and every run of spaces as a token of its own. The tokens cover
// the text exactly, in order, without gaps.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rd {

enum class TokenKind : std::uint8_t {
  Word,         // letters, ideographs, kana, numbers
  Space,        // white space, line breaks included
  Punctuation,  // one punctuation mark
  Symbol,       // emoji and other symbols
};

struct Token {
  std::size_t begin = 0;   // UTF-16 units from the start of the text
  std::size_t length = 0;  // UTF-16 units, never 0
  TokenKind kind = TokenKind::Word;
};

// The tokens of `text`. Never fails: without ICU's break data every code point
// becomes a token of its own.
std::vector<Token> segment_words(std::u16string_view text);

// Word boundaries of `text` as UTF-16 offsets, ascending, 0 and text.size()
// included (just {0} for an empty text). They never fall inside a surrogate pair.
std::vector<std::size_t> word_boundaries(std::u16string_view text);

// Number of code points (a surrogate pair counts one; a lone surrogate one too).
std::size_t count_code_points(std::u16string_view text);

}  // namespace rd
