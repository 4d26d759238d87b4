// SPDX-License-Identifier: MIT
#include "platform/regex_engine.h"

#include <pcre2.h>

namespace rd {

struct RegExp::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_data* match_data = nullptr;
  std::uint32_t group_count = 0;

  ~Compiled() {
    if (match_data) pcre2_match_data_free(match_data);
    if (code) pcre2_code_free(code);
  }
};

namespace {

PCRE2_SPTR units(std::u16string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

constexpr PCRE2_SIZE kUnset = PCRE2_UNSET;

// Appends the expansion of `replacement` for one match: $$, $&, $`, $', and $n /
// $nn for groups that exist (two digits win when they name an existing group);
// any other "$" stays as it is.
void expand_replacement(std::u16string_view replacement, std::u16string_view subject, const PCRE2_SIZE* ovector,
                        std::uint32_t group_count, WideText& out) {
  const auto group_text = [&](std::uint32_t n) {
    const PCRE2_SIZE s = ovector[2 * n];
    const PCRE2_SIZE e = ovector[2 * n + 1];
    if (s == kUnset || e == kUnset || e < s) return;
    out.append(subject.substr(s, e - s));
  };
  const auto is_digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  std::size_t i = 0;
  while (i < replacement.size()) {
    const char16_t c = replacement[i];
    if (c != u'$' || i + 1 >= replacement.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out.push_back(u'$');
      i += 2;
    } else if (next == u'&') {
      group_text(0);
      i += 2;
    } else if (next == u'`') {
      out.append(subject.substr(0, ovector[0]));
      i += 2;
    } else if (next == u'\'') {
      out.append(subject.substr(ovector[1]));
      i += 2;
    } else if (is_digit(next)) {
      const std::uint32_t one = next - u'0';
      if (i + 2 < replacement.size() && is_digit(replacement[i + 2])) {
        const std::uint32_t two = one * 10 + (replacement[i + 2] - u'0');
        if (two >= 1 && two <= group_count) {
          group_text(two);
          i += 3;
          continue;
        }
      }
      if (one >= 1 && one <= group_count) {
        group_text(one);
        i += 2;
      } else {
        out.push_back(u'$');
        ++i;
      }
    } else {
      out.push_back(u'$');
      ++i;
    }
  }
}

}  // namespace

RegExp::RegExp() = default;
RegExp::~RegExp() = default;

void RegExp::set_ignore_case(bool on) {
  if (on != ignore_case_) compiled_.reset(), compile_failed_ = false;
  ignore_case_ = on;
}

void RegExp::set_multiline(bool on) {
  if (on != multiline_) compiled_.reset(), compile_failed_ = false;
  multiline_ = on;
}

void RegExp::set_singleline(bool on) {
  if (on != singleline_) compiled_.reset(), compile_failed_ = false;
  singleline_ = on;
}

void RegExp::set_pattern(std::u16string_view pattern) {
  pattern_.assign(pattern);
  compiled_.reset();
  compile_failed_ = false;
}

bool RegExp::compile() {
  if (compiled_) return true;
  if (compile_failed_) return false;
  // Not UTF mode (and a pattern may not switch it on): units are matched one by one,
  // as the script language does, and no subject is rejected as invalid UTF-16.
  std::uint32_t options =
      PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF;
  if (ignore_case_) options |= PCRE2_CASELESS;
  if (multiline_) options |= PCRE2_MULTILINE;
  if (singleline_) options |= PCRE2_DOTALL;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) return false;
  // CR, LF, CR LF and the Unicode line and paragraph separators all end a line.
  pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(units(pattern_), pattern_.size(), options, &error, &error_offset, context);
  pcre2_compile_context_free(context);
  if (!code) {
    compile_failed_ = true;
    return false;
  }
  auto compiled = std::make_unique<Compiled>();
  compiled->code = code;
  compiled->match_data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!compiled->match_data) return false;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->group_count);
  compiled_ = std::move(compiled);
  return true;
}

// Calls on_match(ovector) for each match in order, all of them when global. After
// an empty match the next search starts one unit further on, as the script
// language does. False when the pattern does not compile or matching fails.
template <typename OnMatch>
bool RegExp::for_each_match(std::u16string_view subject, OnMatch&& on_match) {
  if (!compile()) return false;
  const PCRE2_SIZE length = subject.size();
  PCRE2_SIZE start = 0;
  while (start <= length) {
    const int rc = pcre2_match(compiled_->code, units(subject), length, start, 0, compiled_->match_data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled_->match_data);
    if (ovector[0] < start || ovector[1] > length || ovector[1] < ovector[0]) return false;
    on_match(ovector);
    if (!global_) break;
    start = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
  }
  return true;
}

std::optional<RegexMatches> RegExp::execute(std::u16string_view subject) {
  RegexMatches matches;
  const bool ok = for_each_match(subject, [&](const PCRE2_SIZE* ovector) {
    RegexMatch match;
    match.first_index = static_cast<long>(ovector[0]);
    match.value.assign(subject.substr(ovector[0], ovector[1] - ovector[0]));
    for (std::uint32_t n = 1; n <= compiled_->group_count; ++n) {
      const PCRE2_SIZE s = ovector[2 * n];
      const PCRE2_SIZE e = ovector[2 * n + 1];
      if (s == kUnset || e == kUnset || e < s || e > subject.size()) {
        match.sub_matches.emplace_back();
        match.sub_match_indexes.push_back(-1);
      } else {
        match.sub_matches.emplace_back(subject.substr(s, e - s));
        match.sub_match_indexes.push_back(static_cast<long>(s));
      }
    }
    matches.add(std::move(match));
  });
  if (!ok) return std::nullopt;
  return matches;
}

std::optional<WideText> RegExp::replace(std::u16string_view subject, std::u16string_view replacement) {
  WideText out;
  PCRE2_SIZE copied = 0;
  const bool ok = for_each_match(subject, [&](const PCRE2_SIZE* ovector) {
    out.append(subject.substr(copied, ovector[0] - copied));
    expand_replacement(replacement, subject, ovector, compiled_->group_count, out);
    copied = ovector[1];
  });
  if (!ok) return std::nullopt;
  out.append(subject.substr(copied));
  return out;
}

}  // namespace rd
