// SPDX-License-Identifier: MIT
#include "web/regex_pattern.h"

#include "platform/codepage.h"

namespace rd {
namespace {

// "#引号" in code page 936.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

}  // namespace

RegexPattern::RegexPattern() = default;
RegexPattern::~RegexPattern() = default;

// The shared pointers are copied, so both objects use the same expression and match collection; a
// later compile on either only replaces its own pointers.
std::unique_ptr<RegexPattern> RegexPattern::clone() const {
  auto copy = std::make_unique<RegexPattern>();
  copy->expression_ = expression_;
  copy->matches_ = matches_;
  copy->subject_ = subject_;
  copy->wide_subject_ = wide_subject_;
  return copy;
}

bool RegexPattern::compile(std::string_view pattern, std::string_view subject, bool case_sensitive, bool multiline,
                           bool global, bool quote_placeholder) {
  // Clearing both first means a run that fails leaves match_count 0 and replace empty, while
  // pattern() still reports the new pattern, since expression_ is set before the run.
  expression_.reset();
  matches_.reset();
  auto expression = std::make_shared<RegExp>();
  expression->set_ignore_case(!case_sensitive);
  expression->set_multiline(multiline);
  // Single-line mode makes the dot match line breaks as well.
  expression->set_singleline(true);
  expression->set_global(global);
  // The placeholder is replaced in the code page 936 bytes before they are widened.
  const Text source = quote_placeholder ? rd::replace(pattern, kQuotePlaceholder, "\"") : Text(pattern);
  expression->set_pattern(to_wide(source, CodePage::Gbk936));
  expression_ = std::move(expression);
  subject_.assign(subject);
  // The widened subject is kept, because the engine reports match positions as UTF-16 indexes into
  // it and replace works on it.
  wide_subject_ = to_wide(subject_, CodePage::Gbk936);
  auto matches = expression_->execute(wide_subject_);
  if (!matches) return false;
  matches_ = std::make_shared<const RegexMatches>(std::move(*matches));
  return true;
}

Text RegexPattern::pattern() const {
  if (!expression_) return {};
  return from_wide(expression_->pattern(), CodePage::Gbk936);
}

Text RegexPattern::replace(std::string_view replacement) const {
  // A match collection is required, so after a failed run this gives empty text even though an
  // expression exists.
  if (!expression_ || !matches_) return {};
  const auto result = expression_->replace(wide_subject_, to_wide(replacement, CodePage::Gbk936));
  if (!result) return {};
  return from_wide(*result, CodePage::Gbk936);
}

long RegexPattern::match_count() const { return matches_ ? matches_->count() : 0; }

// The 0-based byte offset in the subject of `found`, which the engine reports at
// UTF-16 index `unit_index`. The bytes before that index give where to look; the
// search from there (with the expression's case rule) only matters when the subject
// held bytes that do not convert back one to one.
long RegexPattern::byte_position(std::string_view found, long unit_index) const {
  // Example: subject "中a" is two UTF-16 units; a match "a" at unit 1 has the prefix "中", which is
  // 2 bytes back in code page 936, so the estimate is 2; the search from 1-based byte 3 finds "a"
  // there and returns 2.
  if (unit_index < 0) return -1;
  const auto prefix = std::u16string_view(wide_subject_).substr(0, static_cast<std::size_t>(unit_index));
  const long estimate = static_cast<long>(from_wide(prefix, CodePage::Gbk936).size());
  if (found.empty()) return estimate;
  const long at = find(subject_, found, estimate + 1, expression_ && expression_->ignore_case());
  return at > 0 ? at - 1 : estimate;
}

Text RegexPattern::match_text(long index, long* position) const {
  // The 1-based index is turned into the collection's 0-based one; a missing match also sets the
  // position to -1.
  const RegexMatch* match = matches_ ? matches_->item(index - 1) : nullptr;
  if (!match) {
    if (position) *position = -1;
    return {};
  }
  Text text = from_wide(match->value, CodePage::Gbk936);
  if (position) *position = byte_position(text, match->first_index);
  return text;
}

Text RegexPattern::submatch_text(long index, long sub_index, long* position) const {
  const RegexMatch* match = matches_ ? matches_->item(index - 1) : nullptr;
  // Group numbers are 1-based and checked against this match's own group list.
  if (!match || sub_index < 1 || static_cast<std::size_t>(sub_index) > match->sub_matches.size()) {
    if (position) *position = -1;
    return {};
  }
  const auto slot = static_cast<std::size_t>(sub_index - 1);
  Text text = from_wide(match->sub_matches[slot], CodePage::Gbk936);
  if (position) *position = byte_position(text, match->sub_match_indexes[slot]);
  return text;
}

long RegexPattern::submatch_count() const {
  // Only the first match's group count is reported.
  const RegexMatch* first = matches_ ? matches_->item(0) : nullptr;
  return first ? static_cast<long>(first->sub_matches.size()) : 0;
}

}  // namespace rd
