// SPDX-License-Identifier: MIT
#pragma once
// The regular-expression object (PCRE2, 16-bit code units): a pattern with the
// options IgnoreCase, Multiline, Singleline and Global, run over a UTF-16 subject to
// give a collection of matches or a replaced text.
//
// The syntax is PCRE2's, set up to behave like the script language's regular
// expressions: \uHHHH and \xHH escapes, "[]" and "[^]" classes, a back reference to
// a group that took no part matches empty, "$" without Multiline matches only at the
// very end, and \d, \s, \w and case folding are ASCII-only. Subjects are sequences
// of UTF-16 units, not checked as UTF-16, so a lone surrogate is an ordinary unit and
// no subject can make matching fail. Offsets count UTF-16 units from 0.
//
// Nothing raises: a pattern that does not compile makes execute and replace give
// nullopt, as does a match that exceeds the engine's resource limits.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace rd {

struct RegexMatch {
  WideText value;
  long first_index = 0;  // in UTF-16 units, 0-based
  // One entry per parenthesised group, in order: the captured text (empty when the
  // group took no part) and where it starts (-1 when it took no part).
  std::vector<WideText> sub_matches;
  std::vector<long> sub_match_indexes;
};

class RegexMatches {
 public:
  long count() const { return static_cast<long>(matches_.size()); }
  // Match `index` (0-based); nullptr outside the collection.
  const RegexMatch* item(long index) const {
    return index >= 0 && index < count() ? &matches_[static_cast<std::size_t>(index)] : nullptr;
  }
  void add(RegexMatch match) { matches_.push_back(std::move(match)); }

 private:
  std::vector<RegexMatch> matches_;
};

class RegExp {
 public:
  RegExp();
  ~RegExp();
  RegExp(const RegExp&) = delete;
  RegExp& operator=(const RegExp&) = delete;

  bool ignore_case() const { return ignore_case_; }
  bool multiline() const { return multiline_; }
  bool singleline() const { return singleline_; }  // a dot also matches line breaks
  bool global() const { return global_; }          // every match, not just the first
  const WideText& pattern() const { return pattern_; }
  void set_ignore_case(bool on);
  void set_multiline(bool on);
  void set_singleline(bool on);
  void set_global(bool on) { global_ = on; }
  void set_pattern(std::u16string_view pattern);

  // Compiles the pattern with the current options (done on demand by execute and
  // replace); false when it does not compile.
  bool compile();

  // The matches in `subject`: all of them when global, else at most the first.
  std::optional<RegexMatches> execute(std::u16string_view subject);

  // `subject` with the matches (all when global, else the first) replaced by
  // `replacement`, in which $1..$99 stand for a group's capture, $& for the match,
  // $` and $' for the text before and after it, and $$ for "$".
  std::optional<WideText> replace(std::u16string_view subject, std::u16string_view replacement);

 private:
  struct Compiled;
  template <typename OnMatch>
  bool for_each_match(std::u16string_view subject, OnMatch&& on_match);

  bool ignore_case_ = false;
  bool multiline_ = false;
  bool singleline_ = false;
  bool global_ = false;
  WideText pattern_;
  std::unique_ptr<Compiled> compiled_;  // none until compiled; dropped when the pattern or options change
  bool compile_failed_ = false;
};

}  // namespace rd
