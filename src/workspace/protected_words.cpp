// SPDX-License-Identifier: MIT
#include "workspace/protected_words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/regex_engine.h"
#include "workspace/compare.h"
#include "workspace/segment.h"

namespace rd {
namespace {

// Letters and digits of the scripts that separate words by spaces: a term that
// starts or ends with one must not continue such a word. CJK text has no such edge.
bool is_spaced_word_unit(char16_t c) {
  if (c >= 0x2E80) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return u_isalnum(c) != 0;
}

// The figures, dates and addresses of a text. PCRE2 through the platform's regular
// expressions: offsets come in UTF-16 units like every other offset here, and the
// patterns compile once per thread. Its dialect's \d and \s are ASCII-only, so the
// classes spell out the full-width forms writers also type.
constexpr char16_t kUrlPattern[] =
    u"(?:[Hh][Tt][Tt][Pp][Ss]?://|[Ww][Ww][Ww]\\.)"
    u"[^\\s<>\"'\\u3000\\uFF0C\\u3002\\uFF01\\uFF1F\\uFF1B\\uFF1A\\u3001\\uFF08\\uFF09\\u3010\\u3011"
    u"\\u300A\\u300B\\u201C\\u201D\\u2018\\u2019\\u300C\\u300D]+";
constexpr char16_t kEmailPattern[] = u"[A-Za-z0-9._%+\\-]+@[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)*\\.[A-Za-z]{2,}";
#define RD_DIGIT u"[0-9\\uFF10-\\uFF19]"
constexpr char16_t kDatePattern[] =
    RD_DIGIT u"{4}\\s?年\\s?" RD_DIGIT u"{1,2}\\s?月(?:\\s?" RD_DIGIT u"{1,2}\\s?[日号])?"
    u"|" RD_DIGIT u"{4}年"
    u"|" RD_DIGIT u"{1,2}月" RD_DIGIT u"{1,2}[日号]"
    u"|" RD_DIGIT u"{4}[-/.]" RD_DIGIT u"{1,2}[-/.]" RD_DIGIT u"{1,2}"
    u"|" RD_DIGIT u"{1,2}[:\\uFF1A]" RD_DIGIT u"{2}(?:[:\\uFF1A]" RD_DIGIT u"{2})?";
// A number with its sign, thousands separators, decimals and percent sign; not the
// digits of a model name ("MP3", "H2O").
constexpr char16_t kFigurePattern[] =
    u"(?<![A-Za-z0-9\\uFF10-\\uFF19._])[-+\\u2212]?(?"
    u":" RD_DIGIT u"{1,3}(?:[,"
                  u"\\uFF0C]" RD_DIGIT u"{3})+|" RD_DIGIT u"+)(?:[.\\uFF0E]" RD_DIGIT u"+)?[%\\uFF05\\u2030]?";
#undef RD_DIGIT

struct FigurePatterns {
  RegExp url, email, date, figure;
  FigurePatterns() {
    for (auto [re, pattern] : {std::pair{&url, kUrlPattern}, std::pair{&email, kEmailPattern},
                               std::pair{&date, kDatePattern}, std::pair{&figure, kFigurePattern}}) {
      re->set_global(true);
      re->set_pattern(pattern);
      re->compile();
    }
  }
};

FigurePatterns& figure_patterns() {
  thread_local FigurePatterns patterns;
  return patterns;
}

void add_matches(RegExp& re, std::u16string_view text, std::vector<ProtectedSpan>& out, bool trim_url_end) {
  const std::optional<RegexMatches> matches = re.execute(text);
  if (!matches) return;
  for (long i = 0; i < matches->count(); ++i) {
    const RegexMatch* m = matches->item(i);
    std::size_t length = m->value.size();
    if (trim_url_end) {
      // A sentence's own punctuation after an address is not part of it.
      static constexpr std::u16string_view kTrailing = u".,;:!?)]}'\"";
      while (length > 0 && kTrailing.find(m->value[length - 1]) != std::u16string_view::npos) --length;
    }
    if (length > 0) out.push_back(ProtectedSpan{static_cast<std::size_t>(m->first_index), length});
  }
}

// Every place of every term, overlaps included.
void add_term_places(std::u16string_view text, const std::vector<std::u16string>& terms,
                     std::vector<ProtectedSpan>& out) {
  // Terms by their first unit, so the text is walked once whatever the list's length.
  std::unordered_map<char16_t, std::vector<const std::u16string*>> by_first;
  std::unordered_set<std::u16string_view> seen;
  for (const std::u16string& term : terms) {
    if (term.empty() || !seen.insert(term).second) continue;
    by_first[term[0]].push_back(&term);
  }
  if (by_first.empty()) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto it = by_first.find(text[i]);
    if (it == by_first.end()) continue;
    for (const std::u16string* term : it->second) {
      if (text.size() - i < term->size() || text.compare(i, term->size(), *term) != 0) continue;
      const std::size_t end = i + term->size();
      if (is_spaced_word_unit(term->front()) && i > 0 && is_spaced_word_unit(text[i - 1])) continue;
      if (is_spaced_word_unit(term->back()) && end < text.size() && is_spaced_word_unit(text[end])) continue;
      out.push_back(ProtectedSpan{i, term->size()});
    }
  }
}

// One stretch of the word diff: kept text (same length on both sides) or a change
// (a removed run of the original against an added run of the result; either empty).
struct Region {
  bool kept = false;
  std::size_t original_begin = 0, original_length = 0;
  std::size_t result_begin = 0, result_length = 0;
};

std::vector<Region> diff_regions(std::u16string_view original, std::u16string_view result) {
  CompareOptions exact;
  exact.merge_max_tokens = 0;
  const Comparison comparison = compare_texts(original, result, exact);
  std::vector<Region> regions;
  for (const CompareSegment& s : comparison.segments) {
    if (s.kind == SegmentKind::Kept) {
      regions.push_back(Region{true, s.original_begin, s.original_length, s.result_begin, s.result_length});
    } else if (s.kind == SegmentKind::Added && !regions.empty() && !regions.back().kept &&
               regions.back().result_length == 0) {
      // The added run opposite the removed run just before it.
      regions.back().result_begin = s.result_begin;
      regions.back().result_length = s.result_length;
    } else if (s.kind == SegmentKind::Removed) {
      regions.push_back(Region{false, s.original_begin, s.original_length, s.result_begin, 0});
    } else {
      regions.push_back(Region{false, s.original_begin, 0, s.result_begin, s.result_length});
    }
  }
  return regions;
}

bool is_space_or_punctuation(char16_t c) { return u_isUWhiteSpace(c) || u_ispunct(c) || c == 0x3000; }

bool is_sentence_end(char16_t c) {
  static constexpr std::u16string_view kEnds = u"。！？!?；;…\n";
  return kEnds.find(c) != std::u16string_view::npos;
}

// The original and the result aligned by the word diff.
class Aligner {
 public:
  Aligner(std::u16string_view original, std::u16string_view result)
      : original_(original),
        result_(result),
        regions_(diff_regions(original, result)),
        boundaries_(word_boundaries(result)) {}

  // The span of the result aligned to the original's [begin, end), which is not
  // empty: kept text maps unit for unit, changed text by share_of_change.
  ProtectedSpan align(std::size_t begin, std::size_t end) const {
    const std::size_t first = region_of(begin);
    const std::size_t last = region_of(end - 1);
    const Region& a = regions_[first];
    const Region& b = regions_[last];
    if (first == last && !a.kept) return share_of_change(a, begin, end);
    const std::size_t from = a.kept ? a.result_begin + (begin - a.original_begin)
                                    : share_of_change(a, begin, a.original_begin + a.original_length).begin;
    std::size_t to = 0;
    if (b.kept) {
      to = b.result_begin + (end - b.original_begin);
    } else {
      const ProtectedSpan s = share_of_change(b, b.original_begin, end);
      to = s.begin + s.length;
    }
    if (to < from) to = from;
    return ProtectedSpan{from, to - from};
  }

 private:
  // The region holding the original's unit `at`: every unit of the original lies in
  // exactly one region with original text.
  std::size_t region_of(std::size_t at) const {
    std::size_t lo = 0, hi = regions_.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      const Region& r = regions_[mid];
      if (r.original_length > 0 && r.original_begin + r.original_length <= at) {
        lo = mid + 1;
      } else if (r.original_length == 0 && r.original_begin <= at) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < regions_.size() ? lo : regions_.size() - 1;
  }

  // The words of the change's added run at the same share as [begin, end) has of
  // its removed run (in code points): a word is taken when at least half of it, or
  // half of the share, falls inside. Taken spaces and punctuation at the edges stay.
  // Nothing taken: the empty span at the nearest word boundary.
  ProtectedSpan share_of_change(const Region& r, std::size_t begin, std::size_t end) const {
    const std::u16string_view removed = original_.substr(r.original_begin, r.original_length);
    const double total = static_cast<double>(count_code_points(removed));
    const double lo_share = count_code_points(removed.substr(0, begin - r.original_begin)) / total;
    const double hi_share = count_code_points(removed.substr(0, end - r.original_begin)) / total;
    const auto first = std::lower_bound(boundaries_.begin(), boundaries_.end(), r.result_begin);
    const auto last = std::lower_bound(first, boundaries_.end(), r.result_begin + r.result_length);
    std::vector<double> at{0};  // code points before each boundary of the run
    for (auto it = first; it != last; ++it) {
      at.push_back(at.back() + static_cast<double>(count_code_points(result_.substr(*it, *(it + 1) - *it))));
    }
    const double length = at.back();
    const double lo = lo_share * length, hi = hi_share * length;
    std::size_t taken_first = SIZE_MAX, taken_last = 0;
    for (std::size_t j = 0; j + 1 < at.size(); ++j) {
      const double overlap = std::min(at[j + 1], hi) - std::max(at[j], lo);
      if (overlap > 0 && overlap * 2 >= std::min(at[j + 1] - at[j], hi - lo)) {
        taken_first = std::min(taken_first, j);
        taken_last = j;
      }
    }
    if (taken_first == SIZE_MAX) {
      std::size_t nearest = 0;
      for (std::size_t j = 1; j < at.size(); ++j) {
        if (std::abs(at[j] - lo) < std::abs(at[nearest] - lo)) nearest = j;
      }
      const std::size_t point = at.size() == 1 ? r.result_begin : *(first + static_cast<std::ptrdiff_t>(nearest));
      return ProtectedSpan{point, 0};
    }
    std::size_t from = *(first + static_cast<std::ptrdiff_t>(taken_first));
    std::size_t to = *(first + static_cast<std::ptrdiff_t>(taken_last + 1));
    const std::u16string_view term = original_.substr(begin, end - begin);
    if (!is_space_or_punctuation(term.front())) {
      while (from < to && is_space_or_punctuation(result_[from])) ++from;
    }
    if (!is_space_or_punctuation(term.back())) {
      while (to > from && is_space_or_punctuation(result_[to - 1])) --to;
    }
    return ProtectedSpan{from, to - from};
  }

  std::u16string_view original_;
  std::u16string_view result_;
  std::vector<Region> regions_;
  std::vector<std::size_t> boundaries_;
};

bool overlaps(const ProtectedSpan& a, const ProtectedSpan& b) {
  return a.begin < b.begin + b.length && b.begin < a.begin + a.length;
}

// The sentence of the result around [begin, end) with one sentence on each side.
ProtectedSpan neighbourhood(std::u16string_view text, std::size_t begin, std::size_t end) {
  std::size_t from = begin;
  for (int ends = 0; from > 0; --from) {
    if (is_sentence_end(text[from - 1]) && ++ends == 2) break;
  }
  std::size_t to = end;
  for (int ends = 0; to < text.size(); ++to) {
    if (is_sentence_end(text[to]) && ++ends == 2) break;
  }
  return ProtectedSpan{from, to - from};
}

}  // namespace

std::vector<ProtectedSpan> find_protected(std::u16string_view original, const std::vector<std::u16string>& terms,
                                          const ProtectedWordsOptions& options) {
  std::vector<ProtectedSpan> candidates;
  add_term_places(original, terms, candidates);
  if (options.keep_figures) {
    FigurePatterns& patterns = figure_patterns();
    add_matches(patterns.url, original, candidates, true);
    add_matches(patterns.email, original, candidates, false);
    add_matches(patterns.date, original, candidates, false);
    add_matches(patterns.figure, original, candidates, false);
  }
  // The longest first (the earlier on a tie); each keeps what no longer one took.
  std::sort(candidates.begin(), candidates.end(), [](const ProtectedSpan& a, const ProtectedSpan& b) {
    return a.length != b.length ? a.length > b.length : a.begin < b.begin;
  });
  std::vector<bool> taken(original.size(), false);
  std::vector<ProtectedSpan> chosen;
  for (const ProtectedSpan& c : candidates) {
    const auto from = taken.begin() + static_cast<std::ptrdiff_t>(c.begin);
    const auto to = from + static_cast<std::ptrdiff_t>(c.length);
    if (std::find(from, to, true) != to) continue;
    std::fill(from, to, true);
    chosen.push_back(c);
  }
  std::sort(chosen.begin(), chosen.end(),
            [](const ProtectedSpan& a, const ProtectedSpan& b) { return a.begin < b.begin; });
  return chosen;
}

namespace {

// restore_protected(), telling in `held` (when given) where the result as it came
// held protected text already: kept in place or moved nearby, ascending.
ProtectedResult restore_into(std::u16string_view original, std::u16string_view result,
                             const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options,
                             std::vector<ProtectedSpan>* held) {
  ProtectedResult out;
  const std::vector<ProtectedSpan> places = find_protected(original, terms, options);
  if (places.empty()) {
    out.text.assign(result);
    return out;
  }
  const Aligner aligner(original, result);

  // First what the service kept in place, then what it kept nearby, then the rest
  // is put back; a span of the result holds at most one protected occurrence.
  enum class Fate { Kept, Moved, Restored };
  struct Place {
    std::u16string_view term;
    ProtectedSpan aligned;
    Fate fate = Fate::Restored;
  };
  std::vector<Place> work;
  std::vector<ProtectedSpan> claimed;
  for (const ProtectedSpan& p : places) {
    Place place{original.substr(p.begin, p.length), aligner.align(p.begin, p.begin + p.length)};
    if (result.substr(place.aligned.begin, place.aligned.length) == place.term) {
      place.fate = Fate::Kept;
      claimed.push_back(place.aligned);
    }
    work.push_back(place);
  }
  for (Place& place : work) {
    if (place.fate == Fate::Kept) continue;
    const ProtectedSpan near = neighbourhood(result, place.aligned.begin, place.aligned.begin + place.aligned.length);
    const std::u16string_view window = result.substr(near.begin, near.length);
    std::optional<ProtectedSpan> best;
    for (std::size_t at = window.find(place.term); at != std::u16string_view::npos;
         at = window.find(place.term, at + 1)) {
      const ProtectedSpan candidate{near.begin + at, place.term.size()};
      if (std::any_of(claimed.begin(), claimed.end(), [&](const ProtectedSpan& c) { return overlaps(c, candidate); })) {
        continue;
      }
      auto distance = [&](const ProtectedSpan& s) {
        return s.begin > place.aligned.begin ? s.begin - place.aligned.begin : place.aligned.begin - s.begin;
      };
      if (!best || distance(candidate) < distance(*best)) best = candidate;
    }
    if (best) {
      place.fate = Fate::Moved;
      place.aligned = *best;
      claimed.push_back(*best);
    }
  }
  std::sort(claimed.begin(), claimed.end(),
            [](const ProtectedSpan& a, const ProtectedSpan& b) { return a.begin < b.begin; });
  if (held) *held = claimed;

  // The edits in result order; none overwrites protected text the service kept or
  // an earlier edit.
  struct Edit {
    ProtectedSpan span;
    std::u16string_view text;
  };
  std::vector<Edit> edits;
  std::size_t edited_to = 0;
  for (const Place& place : work) {
    if (place.fate != Fate::Restored) continue;
    std::size_t from = std::max(place.aligned.begin, edited_to);
    std::size_t to = std::max(place.aligned.begin + place.aligned.length, from);
    for (const ProtectedSpan& c : claimed) {
      const std::size_t c_end = c.begin + c.length;
      const bool hit = from == to ? c.begin < from && from < c_end : c.begin < to && from < c_end;
      if (!hit) continue;
      if (c.begin <= from) {
        from = c_end;
        to = std::max(to, from);
      } else {
        to = c.begin;
      }
    }
    edits.push_back(Edit{ProtectedSpan{from, to - from}, place.term});
    edited_to = to;
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.begin < b.span.begin; });

  out.text.reserve(result.size() + 64);
  std::size_t read = 0;
  std::size_t next_claimed = 0;
  auto copy_until = [&](std::size_t at) {
    // Kept protected text in the stretch copied moves with it.
    for (; next_claimed < claimed.size() && claimed[next_claimed].begin + claimed[next_claimed].length <= at;
         ++next_claimed) {
      const ProtectedSpan& c = claimed[next_claimed];
      if (c.begin >= read) out.spans.push_back(ProtectedSpan{out.text.size() + (c.begin - read), c.length});
    }
    out.text.append(result.substr(read, at - read));
    read = at;
  };
  for (const Edit& e : edits) {
    copy_until(e.span.begin);
    out.spans.push_back(ProtectedSpan{out.text.size(), e.text.size()});
    out.text.append(e.text);
    read = e.span.begin + e.span.length;
    ++out.restored;
  }
  copy_until(result.size());
  std::sort(out.spans.begin(), out.spans.end(),
            [](const ProtectedSpan& a, const ProtectedSpan& b) { return a.begin < b.begin; });
  return out;
}

}  // namespace

ProtectedResult restore_protected(std::u16string_view original, std::u16string_view result,
                                  const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options) {
  return restore_into(original, result, terms, options, nullptr);
}

ProtectedMarks protected_marks(std::u16string_view original, std::u16string_view result,
                               const std::vector<std::u16string>& terms, const ProtectedWordsOptions& options) {
  ProtectedMarks marks;
  marks.original = find_protected(original, terms, options);
  if (!marks.original.empty()) restore_into(original, result, terms, options, &marks.result);
  return marks;
}

namespace {

bool is_blank(char16_t c) { return u_isUWhiteSpace(c) || c == 0xFEFF; }

// Splits `lines` into trimmed terms (no empty ones, no repeats), calling
// `take(term, line_number)` for each new term until it returns false.
template <typename Take>
void for_each_new_term(std::u16string_view lines, Take take) {
  std::unordered_set<std::u16string_view> seen;
  std::size_t at = 0;
  std::size_t line_number = 0;
  while (at <= lines.size()) {
    std::size_t end = lines.find_first_of(u"\r\n", at);
    if (end == std::u16string_view::npos) end = lines.size();
    std::u16string_view line = lines.substr(at, end - at);
    // "\r\n" is one line break.
    if (end < lines.size() && lines[end] == u'\r' && end + 1 < lines.size() && lines[end + 1] == u'\n') ++end;
    ++line_number;
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (!line.empty() && seen.insert(line).second && !take(line, line_number)) return;
    at = end + 1;
  }
}

}  // namespace

std::vector<std::u16string> normalize_protected_words(std::u16string_view lines) {
  std::vector<std::u16string> words;
  for_each_new_term(lines, [&](std::u16string_view term, std::size_t) {
    words.emplace_back(term);
    return words.size() < kMaxProtectedWords;
  });
  return words;
}

ProtectedListCheck check_protected_words(std::u16string_view lines) {
  ProtectedListCheck check;
  for_each_new_term(lines, [&](std::u16string_view term, std::size_t line) {
    if (check.words.size() == kMaxProtectedWords) {
      if (check.problem == ProtectedListProblem::None) {
        check.problem = ProtectedListProblem::TooMany;
        check.line = line;
      }
      return false;
    }
    if (term.size() > kMaxProtectedWordLength && check.problem == ProtectedListProblem::None) {
      check.problem = ProtectedListProblem::TooLong;
      check.line = line;
    }
    check.words.emplace_back(term);
    return true;
  });
  return check;
}

bool is_valid_protected_list(const std::vector<std::u16string>& words) {
  if (words.size() > kMaxProtectedWords) return false;
  std::unordered_set<std::u16string_view> seen;
  for (const std::u16string& w : words) {
    if (w.empty() || w.size() > kMaxProtectedWordLength) return false;
    if (is_blank(w.front()) || is_blank(w.back())) return false;
    if (w.find_first_of(u"\r\n") != std::u16string::npos) return false;
    if (!seen.insert(w).second) return false;
  }
  return true;
}

}  // namespace rd
