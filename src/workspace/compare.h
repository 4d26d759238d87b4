// SPDX-License-Identifier: MIT
#pragma once
// What the rewriting changed: the original and the result are cut into words
// (segment_words), the two token sequences are diffed, and the outcome is given as
// segments in reading order for a compare view: kept text (plain), the original's
// removed text (struck through) and the result's added text (highlighted).
//
// An equal stretch that is only one short token between two changes (a "的", a
// comma, a space) is shown as part of the change around it, so a highlight reads as
// one phrase rather than as confetti. The change rate does not use that merge: it
// counts what the service really kept.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rd {

enum class SegmentKind : std::uint8_t {
  Kept,     // in both texts: original_* and result_* both set
  Removed,  // only in the original: original_*; result_begin is where it stood
  Added,    // only in the result: result_*; original_begin is where it stands
};

// Offsets and lengths in UTF-16 units of the respective text.
struct CompareSegment {
  SegmentKind kind = SegmentKind::Kept;
  std::size_t original_begin = 0;
  std::size_t original_length = 0;
  std::size_t result_begin = 0;
  std::size_t result_length = 0;
};

struct CompareOptions {
  // An equal stretch between two changes joins them when it has at most this many
  // tokens and at most merge_max_chars code points. 0 tokens: never merge.
  std::size_t merge_max_tokens = 1;
  std::size_t merge_max_chars = 4;
};

struct Comparison {
  // Reading order. Within one change, Removed comes before Added. Kept segments
  // read together with the Added ones give the result exactly; with the Removed
  // ones, the original. No segment is empty, and no two neighbours are of one kind.
  std::vector<CompareSegment> segments;
  // As change_rate() below.
  int change_rate = 0;
};

// A stretch of one text and whether it changed (for painting one text alone).
struct TextSpan {
  std::size_t begin = 0;   // UTF-16 units
  std::size_t length = 0;  // UTF-16 units
  bool changed = false;
};

Comparison compare_texts(std::u16string_view original, std::u16string_view result, const CompareOptions& options = {});

// The share of the result's characters (code points) not kept from the original,
// as an integer percent for "改写率 42%". Kept means: part of the longest common
// sequence of words of the two texts (so a moved sentence counts as new in one of
// its places). Rounded to the nearest percent, but never 0 when something changed
// and never 100 when something was kept. Identical texts give 0; an empty result
// gives 0 (nothing in it is new); an empty original with a non-empty result 100.
int change_rate(std::u16string_view original, std::u16string_view result);

// The result covered by spans: Kept -> unchanged, Added -> changed.
std::vector<TextSpan> result_spans(const Comparison& comparison);
// The original covered by spans: Kept -> unchanged, Removed -> changed.
std::vector<TextSpan> original_spans(const Comparison& comparison);

}  // namespace rd
