// SPDX-License-Identifier: MIT
#pragma once
// Protected words: names, brands, terms and figures the writer wants word for word.
// The text goes to the service unchanged; afterwards every protected occurrence of
// the original that the rewriting no longer holds at its place is put back.
//
// How a place is found: the original and the result are diffed by words (the same
// diff as the compare view, without its merging). Text kept by the diff maps
// character for character. A protected occurrence that touches changed text maps to
// the stretch of the result opposite it: inside a change (a removed run of the
// original against the added run of the result, between two kept stretches) the
// occurrence's share of the removed run is taken at the same share of the added run,
// rounded to whole words of the result. That span of the result is replaced by the
// protected text; when the span is empty (the service dropped the words) the text is
// inserted there.
//
// A term the service moved: when the result already holds the term in the aligned
// neighbourhood (the sentence of the aligned place, or the sentence before or after
// it) at a place no other occurrence accounts for, the term counts as kept there and
// nothing is inserted, so a sentence the service turned around never gets the name
// twice.
//
// Occurrences in the original: every term wherever it occurs (a term that starts or
// ends with a Latin letter or digit only where it does not continue a word: "AI" is
// not found in "MAIL"); with `keep_figures` also web addresses, e-mail addresses,
// dates (2024年3月5日, 2024-03-05, 3月5日, 14:30) and figures (1,200, 12.5%, -3).
// Where occurrences overlap, the longest wins (the earlier one on a tie).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rd {

// The most terms a list holds.
inline constexpr std::size_t kMaxProtectedWords = 500;
// The longest term (UTF-16 units): a name, a brand or a phrase, not a paragraph.
inline constexpr std::size_t kMaxProtectedWordLength = 100;

// A stretch of text in UTF-16 units.
struct ProtectedSpan {
  std::size_t begin = 0;
  std::size_t length = 0;
  friend bool operator==(const ProtectedSpan&, const ProtectedSpan&) = default;
};

struct ProtectedWordsOptions {
  // "数字、日期、网址保持不变": figures, dates, web and e-mail addresses of the
  // original are protected as well.
  bool keep_figures = true;
};

struct ProtectedResult {
  std::u16string text;               // the result with the protected text put back
  std::size_t restored = 0;          // occurrences put back ("保留词恢复 3 处")
  std::vector<ProtectedSpan> spans;  // protected text in `text`, ascending, disjoint
};

// The protected occurrences of `original`: ascending, disjoint. Empty terms are
// ignored.
std::vector<ProtectedSpan> find_protected(std::u16string_view original, const std::vector<std::u16string>& terms,
                                          const ProtectedWordsOptions& options = {});

// `result` (a rewriting of `original`) with every protected occurrence of the
// original that it lost put back. With nothing protected, the result unchanged.
// A long text sent in pieces is mended piece by piece: each piece of the original
// against its own rewriting.
ProtectedResult restore_protected(std::u16string_view original, std::u16string_view result,
                                  const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options = {});

// The protected text the compare view colours: the occurrences in the original, and
// where the result as it stands holds them (kept in place or moved nearby, as
// restore_protected() finds them; an occurrence the result lost has no mark there).
// For a result that restore_protected() mended, `result` equals its spans.
struct ProtectedMarks {
  std::vector<ProtectedSpan> original;  // ascending, disjoint
  std::vector<ProtectedSpan> result;    // ascending, disjoint
};
ProtectedMarks protected_marks(std::u16string_view original, std::u16string_view result,
                               const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options = {});

// The list as the user typed it: one term a line, trimmed of white space, empty
// lines and repeats dropped (the first kept), at most kMaxProtectedWords terms.
std::vector<std::u16string> normalize_protected_words(std::u16string_view lines);

// What keeps a list the user typed from being kept as it stands.
enum class ProtectedListProblem : std::uint8_t {
  None,
  TooMany,  // more than kMaxProtectedWords different terms
  TooLong,  // a term longer than kMaxProtectedWordLength
};

struct ProtectedListCheck {
  std::vector<std::u16string> words;  // normalize_protected_words() of the lines
  ProtectedListProblem problem = ProtectedListProblem::None;
  // The 1-based line of the first term too long, or of the first term past the limit.
  std::size_t line = 0;
};

// The list the user typed, checked before it is kept: the editor refuses a list with
// a problem (and shows the line) rather than dropping terms the user cannot see go.
ProtectedListCheck check_protected_words(std::u16string_view lines);

// Whether `words` may be kept as a list as it stands: at most kMaxProtectedWords
// terms, each non-empty, at most kMaxProtectedWordLength units, without line breaks
// or surrounding white space, no repeats (what normalize_protected_words gives).
bool is_valid_protected_list(const std::vector<std::u16string>& words);

}  // namespace rd
