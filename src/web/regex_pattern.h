// SPDX-License-Identifier: MIT
#pragma once
// RegexPattern: one pattern compiled and run over one code page 936 subject, then
// asked about its matches or used to replace them. Used by strip_blank_lines.
//
// The operations keep the order of the object's table of operations: destroy (the
// destructor), clone, compile, reserved, pattern, replace, match_count, match_text,
// submatch_text, submatch_count. Indexes are 1-based. Nothing raises: before a
// successful compile, or after one that failed, texts are empty and counts 0.
#include <memory>
#include <string_view>

#include "base/text.h"
#include "platform/regex_engine.h"

namespace rd {

class RegexPattern {
 public:
  RegexPattern();
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;

  // A new object sharing this one's expression and matches, with a copy of the subject.
  std::unique_ptr<RegexPattern> clone() const;

  // Compiles `pattern` (dot matches line breaks) and runs it over `subject`. True
  // when that gave a match collection, also an empty one; false when the pattern
  // does not compile. With quote_placeholder, "#引号" in the pattern stands for a
  // double quote.
  bool compile(std::string_view pattern, std::string_view subject, bool case_sensitive = false, bool multiline = true,
               bool global = true, bool quote_placeholder = false);

  void reserved() {}

  // The pattern of the last compile; empty when there is none.
  Text pattern() const;

  // The subject with every match (the first only, unless global) replaced by
  // `replacement` ($1..$99, $&, $`, $' and $$ work as in the script language).
  // The stored subject is not changed. Empty when there is no compiled pattern.
  Text replace(std::string_view replacement = {}) const;

  long match_count() const;

  // Text of match `index`; `position`, when given, receives its 0-based byte offset
  // in the subject (-1 when there is no such match).
  Text match_text(long index, long* position = nullptr) const;

  // Text captured by group `sub_index` of match `index` (empty when the group took
  // no part); `position` as for match_text, for the captured text.
  Text submatch_text(long index, long sub_index, long* position = nullptr) const;

  // Number of groups of the first match; 0 without matches.
  long submatch_count() const;

 private:
  long byte_position(std::string_view found, long unit_index) const;

  std::shared_ptr<RegExp> expression_;
  std::shared_ptr<const RegexMatches> matches_;
  Text subject_;
  WideText wide_subject_;
};

}  // namespace rd
