// SPDX-License-Identifier: MIT
#include "workspace/compare.h"

#include <dtl/dtl.hpp>

#include <string_view>
#include <unordered_map>

#include "workspace/segment.h"

namespace rd {
namespace {

// One side of the comparison: its tokens as numbers (equal text, equal number) and
// the running UTF-16 offset and code-point count at each token boundary.
struct Side {
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> offset;       // ids.size() + 1 entries
  std::vector<std::size_t> code_points;  // ids.size() + 1 entries, running total
};

// Both sides draw ids from the one `numbers` map, so an equal piece of text gets an equal id on
// either side. The map's keys are views into `text`, so it must not outlive the texts passed in.
Side make_side(std::u16string_view text, std::unordered_map<std::u16string_view, std::uint32_t>& numbers) {
  const std::vector<Token> tokens = segment_words(text);
  Side side;
  side.ids.reserve(tokens.size());
  side.offset.reserve(tokens.size() + 1);
  side.code_points.reserve(tokens.size() + 1);
  side.offset.push_back(0);
  side.code_points.push_back(0);
  for (const Token& token : tokens) {
    const std::u16string_view piece = text.substr(token.begin, token.length);
    // A piece not seen before gets the next free id (the map's size); a repeated piece gets its
    // earlier id. For example, pieces "天", "气", "天" get 0, 1, 0.
    const auto [it, added] = numbers.try_emplace(piece, static_cast<std::uint32_t>(numbers.size()));
    side.ids.push_back(it->second);
    // Entry k+1 is the end of token k, so offset[j] - offset[i] is the UTF-16 length from the end
    // of token i-1 to the end of token j-1, including any gap between tokens.
    side.offset.push_back(token.begin + token.length);
    // The running total makes code_points[j] - code_points[i] the code-point count of tokens i to
    // j-1.
    side.code_points.push_back(side.code_points.back() + count_code_points(piece));
  }
  return side;
}

// A stretch of the edit script in tokens: equal (same count on both sides) or a
// change (some tokens of the original replaced by some of the result).
struct Run {
  bool equal = false;
  std::size_t original_tokens = 0;
  std::size_t result_tokens = 0;
};

// Drops empty runs and folds a run into a previous one of the same kind, so the list alternates
// between equal and change runs. A change run collects deletes and inserts alike.
void append(std::vector<Run>& runs, bool equal, std::size_t original_tokens, std::size_t result_tokens) {
  if (original_tokens == 0 && result_tokens == 0) return;
  if (!runs.empty() && runs.back().equal == equal) {
    runs.back().original_tokens += original_tokens;
    runs.back().result_tokens += result_tokens;
  } else {
    runs.push_back(Run{equal, original_tokens, result_tokens});
  }
}

// The edit script of the two token sequences: the common ends are taken off
// first (cheap, and most of a lightly edited text), the middle goes to dtl.
std::vector<Run> edit_runs(const Side& original, const Side& result) {
  const std::vector<std::uint32_t>& a = original.ids;
  const std::vector<std::uint32_t>& b = result.ids;
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Bounding by size - prefix keeps the suffix from overlapping the prefix. For a = x y x and b =
  // x y, the prefix is 2 and the suffix stays 0.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Run> runs;
  append(runs, true, prefix, prefix);
  const std::size_t a_middle = a.size() - prefix - suffix;
  const std::size_t b_middle = b.size() - prefix - suffix;
  // If one middle is empty, the middle is a pure insertion or deletion and needs no diff. When
  // both are empty, append() drops it.
  if (a_middle == 0 || b_middle == 0) {
    append(runs, false, a_middle, b_middle);
  } else {
    const std::vector<std::uint32_t> a_part(a.begin() + static_cast<std::ptrdiff_t>(prefix),
                                            a.end() - static_cast<std::ptrdiff_t>(suffix));
    const std::vector<std::uint32_t> b_part(b.begin() + static_cast<std::ptrdiff_t>(prefix),
                                            b.end() - static_cast<std::ptrdiff_t>(suffix));
    dtl::Diff<std::uint32_t> diff(a_part, b_part);
    diff.compose();
    // Each element of the edit script is one token: common counts on both sides, delete counts on
    // the original only, and anything else counts on the result only.
    for (const auto& [id, info] : diff.getSes().getSequence()) {
      (void)id;
      if (info.type == dtl::SES_COMMON) {
        append(runs, true, 1, 1);
      } else if (info.type == dtl::SES_DELETE) {
        append(runs, false, 1, 0);
      } else {
        append(runs, false, 0, 1);
      }
    }
  }
  append(runs, true, suffix, suffix);
  return runs;
}

// Rounds half up, then clamps into 1 to 99 when the change is partial. For 1 of 300, (100 + 150) /
// 300 = 0 becomes 1; for 299 of 300, (29900 + 150) / 300 = 100 becomes 99.
int rate_of(std::size_t changed, std::size_t total) {
  if (total == 0 || changed == 0) return 0;
  if (changed >= total) return 100;
  std::size_t percent = (changed * 100 + total / 2) / total;
  if (percent == 0) percent = 1;
  if (percent == 100) percent = 99;
  return static_cast<int>(percent);
}

// Sums the result's code points that lie in equal runs. `at` walks the result's tokens through
// every run.
int rate_of_runs(const std::vector<Run>& runs, const Side& result) {
  std::size_t kept = 0;
  std::size_t at = 0;  // result token index
  for (const Run& run : runs) {
    if (run.equal) kept += result.code_points[at + run.result_tokens] - result.code_points[at];
    at += run.result_tokens;
  }
  // An empty result has a total of 0, which rate_of() turns into 0.
  const std::size_t total = result.code_points.back();
  return rate_of(total - kept, total);
}

std::vector<TextSpan> spans_of(const Comparison& comparison, SegmentKind changed_kind, bool original_side) {
  std::vector<TextSpan> spans;
  for (const CompareSegment& s : comparison.segments) {
    // Skips the other side's kind, so each text is covered only by its own segments. Neighbours
    // with the same `changed` are joined into one span starting at the first one's begin.
    if (s.kind != SegmentKind::Kept && s.kind != changed_kind) continue;
    const std::size_t begin = original_side ? s.original_begin : s.result_begin;
    const std::size_t length = original_side ? s.original_length : s.result_length;
    const bool changed = s.kind == changed_kind;
    if (!spans.empty() && spans.back().changed == changed) {
      spans.back().length += length;
    } else {
      spans.push_back(TextSpan{begin, length, changed});
    }
  }
  return spans;
}

}  // namespace

Comparison compare_texts(std::u16string_view original, std::u16string_view result, const CompareOptions& options) {
  std::unordered_map<std::u16string_view, std::uint32_t> numbers;
  const Side a = make_side(original, numbers);
  const Side b = make_side(result, numbers);
  const std::vector<Run> runs = edit_runs(a, b);

  Comparison comparison;
  // The rate is taken from the unmerged runs, so the display merge below never changes it.
  comparison.change_rate = rate_of_runs(runs, b);

  // Merge: a short equal run with changes on both sides becomes part of one change.
  std::vector<Run> merged;
  std::size_t at = 0;  // original token where runs[i] starts
  // `at` is advanced in the increment by the original tokens of the run just handled, so it is
  // always the start of runs[i].
  for (std::size_t i = 0; i < runs.size(); at += runs[i].original_tokens, ++i) {
    const Run& run = runs[i];
    // Because runs alternate, an equal run with a change before it in `merged` and some run after
    // it lies between two changes.
    const bool between_changes = run.equal && !merged.empty() && !merged.back().equal && i + 1 < runs.size();
    // The size test uses the original side. An equal run has the same tokens on both sides.
    const bool tiny = run.original_tokens <= options.merge_max_tokens &&
                      a.code_points[at + run.original_tokens] - a.code_points[at] <= options.merge_max_chars;
    // After a tiny equal run has joined a change, the same-kind test also folds the following
    // change into it. For change, "的", change, this gives one change run holding the "的" on both
    // sides.
    if ((between_changes && tiny) || (!merged.empty() && merged.back().equal == run.equal)) {
      merged.back().original_tokens += run.original_tokens;
      merged.back().result_tokens += run.result_tokens;
    } else {
      merged.push_back(run);
    }
  }

  std::size_t ta = 0, tb = 0;  // token positions
  for (const Run& run : merged) {
    // Token positions become UTF-16 offsets through each side's offset table.
    const std::size_t oa = a.offset[ta], ob = b.offset[tb];
    const std::size_t la = a.offset[ta + run.original_tokens] - oa;
    const std::size_t lb = b.offset[tb + run.result_tokens] - ob;
    if (run.equal) {
      comparison.segments.push_back(CompareSegment{SegmentKind::Kept, oa, la, ob, lb});
    } else {
      // A change is written as Removed then Added, and either one is left out when its side is
      // empty. Added's original_begin is the end of the removed text.
      if (la > 0) comparison.segments.push_back(CompareSegment{SegmentKind::Removed, oa, la, ob, 0});
      if (lb > 0) comparison.segments.push_back(CompareSegment{SegmentKind::Added, oa + la, 0, ob, lb});
    }
    ta += run.original_tokens;
    tb += run.result_tokens;
  }
  return comparison;
}

int change_rate(std::u16string_view original, std::u16string_view result) {
  std::unordered_map<std::u16string_view, std::uint32_t> numbers;
  const Side a = make_side(original, numbers);
  const Side b = make_side(result, numbers);
  return rate_of_runs(edit_runs(a, b), b);
}

std::vector<TextSpan> result_spans(const Comparison& comparison) {
  return spans_of(comparison, SegmentKind::Added, false);
}

std::vector<TextSpan> original_spans(const Comparison& comparison) {
  return spans_of(comparison, SegmentKind::Removed, true);
}

}  // namespace rd
