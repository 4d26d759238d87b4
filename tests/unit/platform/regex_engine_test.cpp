// SPDX-License-Identifier: MIT
#include "platform/regex_engine.h"

#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

// Test-side defaults: global matching on, everything else off. Each case sets only the fields it
// needs with designated initialisers.
struct Options {
  bool ignore_case = false;
  bool multiline = false;
  bool singleline = false;
  bool global = true;
};

// A fresh RegExp for every call keeps patterns and options from leaking between cases. The result
// is nullopt when execution fails, for instance on a pattern that does not compile.
std::optional<RegexMatches> run(std::u16string_view pattern, std::u16string_view subject, Options o = {}) {
  RegExp re;
  re.set_pattern(pattern);
  re.set_ignore_case(o.ignore_case);
  re.set_multiline(o.multiline);
  re.set_singleline(o.singleline);
  re.set_global(o.global);
  return re.execute(subject);
}

// The matched values and their first indexes, as "value@index" joined by spaces.
std::string describe(const std::optional<RegexMatches>& matches) {
  // "<failed>" keeps a failed execution apart from a successful one with no matches, which gives
  // "".
  if (!matches) return "<failed>";
  std::string out;
  for (long i = 0; i < matches->count(); ++i) {
    const RegexMatch* m = matches->item(i);
    if (!out.empty()) out += ' ';
    // Values are converted to UTF-8 only so they read well; the index stays in UTF-16 units.
    out += from_wide(m->value, CodePage::Utf8) + "@" + std::to_string(m->first_index);
  }
  return out;
}

TEST(RegExp, ExecuteFindsMatchesInUtf16Units) {
  struct Case {
    const char16_t* pattern;
    const char16_t* subject;
    Options options;
    const char* expected;
  };
  // Indexes count UTF-16 units. The two CJK characters are one unit each, so "an" in "你好banana" is
  // found at 3 and 5. "a*" on "baaa" matches empty at 0, "aaa" at 1 and empty at the end, at 4.
  const Case cases[] = {
      {u"a", u"banana", {}, "a@1 a@3 a@5"},
      {u"a", u"banana", {.global = false}, "a@1"},
      {u"an", u"你好banana", {}, "an@3 an@5"},
      {u"x", u"\U0001F600x", {}, "x@2"},  // a pair counts two units
      {u"A", u"banana", {}, ""},
      {u"A", u"banana", {.ignore_case = true, .global = false}, "a@1"},
      {u"^b", u"a\nb\r\nb", {}, ""},
      {u"^b", u"a\nb\r\nb", {.multiline = true}, "b@2 b@5"},
      {u"b$", u"b\nb", {}, "b@2"},  // without Multiline "$" is the very end only
      {u"a.b", u"a\nb", {}, ""},
      {u"a.b", u"a\nb", {.singleline = true}, "a\nb@0"},
      {u"a*", u"baaa", {}, "@0 aaa@1 @4"},  // after an empty match the search moves on one unit
      {u"\\u4e2d\\x41", u"x中A", {}, "中A@1"},
      {u"[^]", u"\n", {}, "\n@0"},
      {u"a[]", u"a", {}, ""},
      {u"\\s+", u"a \t\u3000b", {}, " \t@1"},  // \s is ASCII white space only
      {u"\\w+", u"ab中cd", {}, "ab@0 cd@3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(WideText(c.pattern)) + " in " + testing::PrintToString(WideText(c.subject)));
    EXPECT_EQ(describe(run(c.pattern, c.subject, c.options)), c.expected);
  }
}

TEST(RegExp, LoneSurrogatesAreOrdinaryUnits) {
  // An unpaired high surrogate in the middle and a low surrogate at the end. Each counts as one
  // unit, so "b" is at 2 and "." matches four times.
  const WideText subject{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  EXPECT_EQ(describe(run(u"b", subject)), "b@2");
  const auto all = run(u".", subject);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->count(), 4);
  EXPECT_EQ(all->item(1)->value, WideText(1, char16_t(0xD800)));
  // A pattern may not switch on UTF checking, which would reject such subjects.
  EXPECT_EQ(run(u"(*UTF)b", subject), std::nullopt);
}

TEST(RegExp, SubMatches) {
  // In "12-a", the optional group 2 takes no part, so it reads as "" with index -1. In "7-xb", the
  // match starts at 5 and its groups start at 5, 7 and 8.
  const auto matches = run(u"(\\d+)-(x)?(\\w)", u"12-a 7-xb");
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->count(), 2);
  const RegexMatch* first = matches->item(0);
  EXPECT_EQ(first->sub_matches, (std::vector<WideText>{u"12", u"", u"a"}));
  EXPECT_EQ(first->sub_match_indexes, (std::vector<long>{0, -1, 3}));
  const RegexMatch* second = matches->item(1);
  EXPECT_EQ(second->sub_matches, (std::vector<WideText>{u"7", u"x", u"b"}));
  EXPECT_EQ(second->sub_match_indexes, (std::vector<long>{5, 7, 8}));
  // Out-of-range indexes on either side give nullptr rather than failing.
  EXPECT_EQ(matches->item(2), nullptr);
  EXPECT_EQ(matches->item(-1), nullptr);
  // A back reference to a group that took no part matches empty.
  EXPECT_EQ(describe(run(u"(a)?b\\1c", u"bc")), "bc@0");
}

TEST(RegExp, ReplaceExpandsTheReplacementPatterns) {
  struct Case {
    const char16_t* pattern;
    const char16_t* subject;
    const char16_t* replacement;
    bool global;
    const char16_t* expected;
  };
  // "x*" on "ab" matches empty at 0, 1 and 2, giving "-a-b-". In the last case the match is "\n\r"
  // at units 4-5: the greedy \s* takes "\r\n", then backs off to nothing so that \r can match.
  // Removing it leaves "one\r\ntwo".
  const Case cases[] = {
      {u"a", u"banana", u"o", false, u"bonana"},
      {u"a", u"banana", u"o", true, u"bonono"},
      {u"(\\w)(\\d)", u"a1 b2", u"$2$1", true, u"1a 2b"},
      {u"n", u"banana", u"[$&]", false, u"ba[n]ana"},
      {u"n", u"bana", u"[$`|$']", false, u"ba[ba|a]a"},
      {u"a", u"a", u"$$1", true, u"$1"},
      {u"(a)", u"a", u"$10", true, u"a0"},           // no group 10: group 1, then "0"
      {u"(a)", u"a", u"$0$2$x$", true, u"$0$2$x$"},  // not group references: kept
      {u"(a)|(b)", u"b", u"<$1>", true, u"<>"},      // a group that took no part is empty
      {u"x*", u"ab", u"-", true, u"-a-b-"},
      {u"\\n\\s*\\r", u"one\r\n\r\ntwo", u"", true, u"one\r\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(WideText(c.pattern)) + " -> " +
                 testing::PrintToString(WideText(c.replacement)));
    RegExp re;
    re.set_pattern(c.pattern);
    re.set_global(c.global);
    EXPECT_EQ(re.replace(c.subject, c.replacement), WideText(c.expected));
  }
  // Twelve groups: "$12" names the twelfth.
  RegExp many;
  // With twelve groups, "$12" is a valid two-digit reference, unlike "$10" above, where only one
  // group exists.
  many.set_pattern(u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)");
  EXPECT_EQ(many.replace(u"abcdefghijkl", u"$12$1"), WideText(u"la"));
}

TEST(RegExp, APatternThatDoesNotCompileFailsEverything) {
  // Unbalanced parentheses or brackets, a quantifier with nothing to repeat, and a reversed range
  // all fail to compile. After that, execute and replace both return nullopt instead of partial
  // results.
  for (const char16_t* pattern : {u"(ab", u"a)", u"[a", u"*a", u"a{2,1}"}) {
    SCOPED_TRACE(testing::PrintToString(WideText(pattern)));
    RegExp re;
    re.set_pattern(pattern);
    EXPECT_FALSE(re.compile());
    EXPECT_EQ(re.execute(u"ab"), std::nullopt);
    EXPECT_EQ(re.replace(u"ab", u""), std::nullopt);
  }
  // A new pattern on the same object compiles afresh.
  RegExp re;
  re.set_pattern(u"(");
  EXPECT_FALSE(re.compile());
  // Setting a pattern clears the earlier failure: the next replace compiles "b" and turns "ab"
  // into "ac".
  re.set_pattern(u"b");
  EXPECT_EQ(re.replace(u"ab", u"c"), WideText(u"ac"));
}

TEST(RegExp, OptionChangesTakeEffectAfterACompile) {
  RegExp re;
  re.set_pattern(u"A");
  EXPECT_EQ(describe(re.execute(u"a")), "");
  // The option is changed after the pattern has already been used, yet the next execute honours
  // it.
  re.set_ignore_case(true);
  EXPECT_EQ(describe(re.execute(u"a")), "a@0");
}

}  // namespace
}  // namespace rd
