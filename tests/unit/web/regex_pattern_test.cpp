// SPDX-License-Identifier: MIT
#include "web/regex_pattern.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace rd {
namespace {

// Turns a UTF-8 literal into code page 936 text, so each Chinese character in a subject takes two
// bytes, as the byte positions below expect.
Text gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

// With no compile yet, every query gives an empty text or zero. The position is still written as
// -1, which overwrites the 99 set before the call.
TEST(RegexPattern, NothingBeforeACompile) {
  RegexPattern re;
  long position = 99;
  EXPECT_EQ(re.pattern(), "");
  EXPECT_EQ(re.replace("x"), "");
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.match_text(1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(re.submatch_count(), 0);
}

// The subject holds a lone CR and no line feed, so the expression finds nothing. replace() with no
// argument then gives back the stored subject byte for byte.
TEST(RegexPattern, BlankLinePatternWithoutLineFeedsChangesNothing) {
  RegexPattern re;
  const Text subject = gbk("一行\r没有换行");
  ASSERT_TRUE(re.compile("\\n\\s*\\r", subject));
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.replace(), subject);
}

// A failed compile drops the matches of the one before it, so replace() gives an empty text rather
// than the subject.
TEST(RegexPattern, UnbalancedParenthesisFailsTheCompile) {
  RegexPattern re;
  ASSERT_TRUE(re.compile("a", "banana"));
  EXPECT_FALSE(re.compile("(a", "banana"));
  EXPECT_EQ(re.replace("o"), "");
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.match_text(1), "");
  EXPECT_EQ(re.pattern(), "(a");  // the expression stays, without matches
}

TEST(RegexPattern, BananaCountsAndReplaces) {
  RegexPattern re;
  ASSERT_TRUE(re.compile("a", "banana"));
  EXPECT_EQ(re.match_count(), 3);
  EXPECT_EQ(re.replace("o"), "bonono");
  EXPECT_EQ(re.replace("[$&]"), "b[a]n[a]n[a]");  // the stored subject is unchanged
  // With the fifth argument false, only the first match is found and replaced: 1 match in place of
  // 3.
  ASSERT_TRUE(re.compile("a", "banana", false, true, false));
  EXPECT_EQ(re.match_count(), 1);
  EXPECT_EQ(re.replace("o"), "bonana");
  // The third argument true makes the search case-sensitive, so "A" finds nothing in "banana" and
  // replace() returns the subject unchanged.
  ASSERT_TRUE(re.compile("A", "banana", true));  // case-sensitive
  EXPECT_EQ(re.match_count(), 0);
  EXPECT_EQ(re.replace("o"), "banana");
}

// Match indices count from 1, positions are 0-based byte offsets. In "你好banana" the two characters
// fill bytes 0 to 3, so the first "an" starts at byte 5 and the second at 7. Index 0, or one past
// the last match, gives "" and -1.
TEST(RegexPattern, MatchTextsAndBytePositions) {
  struct Case {
    std::string pattern;
    Text subject;
    long index;
    Text expected_text;
    long expected_position;
  };
  const Case cases[] = {
      {"an", "banana", 2, "an", 3},          {"an", "banana", 1, "an", 1},
      {"an", gbk("你好banana"), 1, "an", 5}, {"an", gbk("你好banana"), 2, "an", 7},
      {"a", gbk("中a中a"), 2, "a", 5},  // the earlier "a" must not be taken for this one
      {"a", gbk("中A中a"), 1, "A", 2},  // ignoring case, as the expression does
      {"a", gbk("中A中a"), 2, "a", 5},       {gbk("好+"), gbk("好a好好"), 2, gbk("好好"), 3},
      {"x*", gbk("中x"), 1, "", 0},                                        // empty matches have places too
      {"x*", gbk("中x"), 2, "x", 2},         {"an", "banana", 3, "", -1},  // no third match
      {"an", "banana", 0, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.subject) + " / " + c.pattern + " #" + std::to_string(c.index));
    RegexPattern re;
    ASSERT_TRUE(re.compile(c.pattern, c.subject));
    long position = 99;
    // The 99 sentinel shows that the position is written on every call, found or not.
    EXPECT_EQ(re.match_text(c.index, &position), c.expected_text);
    EXPECT_EQ(position, c.expected_position);
    // Without a position pointer the text returned is the same.
    EXPECT_EQ(re.match_text(c.index), c.expected_text);
  }
}

// submatch_text takes the match index and then the group index, both from 1. In "号12x 中34", 号
// fills bytes 0 and 1, so "12" is at 2 and "x" at 4; 中 fills 6 and 7, so "34" is at 8.
TEST(RegexPattern, SubMatchesAndTheirPositions) {
  RegexPattern re;
  ASSERT_TRUE(re.compile("(\\d+)([a-z])?", gbk("号12x 中34")));
  ASSERT_EQ(re.match_count(), 2);
  EXPECT_EQ(re.submatch_count(), 2);
  long position = 99;
  EXPECT_EQ(re.submatch_text(1, 1, &position), "12");
  EXPECT_EQ(position, 2);
  EXPECT_EQ(re.submatch_text(1, 2, &position), "x");
  EXPECT_EQ(position, 4);
  EXPECT_EQ(re.submatch_text(2, 1, &position), "34");
  EXPECT_EQ(position, 8);
  EXPECT_EQ(re.submatch_text(2, 2, &position), "");  // took no part
  EXPECT_EQ(position, -1);
  EXPECT_EQ(re.submatch_text(1, 3), "");
  EXPECT_EQ(re.submatch_text(3, 1), "");
  // The capture's own place, not the first equal text inside the match.
  ASSERT_TRUE(re.compile("a(a)", "xaa"));
  EXPECT_EQ(re.submatch_text(1, 1, &position), "a");
  EXPECT_EQ(position, 2);
}

TEST(RegexPattern, OptionsAndQuotePlaceholder) {
  RegexPattern re;
  // The fourth argument is multi-line, on by default: "^" also matches after the CR LF. Passing
  // false turns it off.
  ASSERT_TRUE(re.compile("^b", "a\r\nb"));  // multi-line by default
  EXPECT_EQ(re.match_count(), 1);
  ASSERT_TRUE(re.compile("^b", "a\r\nb", false, false));
  EXPECT_EQ(re.match_count(), 0);
  ASSERT_TRUE(re.compile("a.b", "a\nb"));  // a dot also matches a line break
  EXPECT_EQ(re.match_count(), 1);

  // With the sixth argument true, the placeholder in the expression becomes a double quote before
  // compiling, and pattern() reports the rewritten expression. By default it stays literal, so
  // nothing in the subject matches.
  const Text pattern = gbk("#引号(\\w+)#引号");
  ASSERT_TRUE(re.compile(pattern, "say \"hi\"", false, true, true, true));
  EXPECT_EQ(re.pattern(), "\"(\\w+)\"");
  EXPECT_EQ(re.match_text(1), "\"hi\"");
  EXPECT_EQ(re.submatch_text(1, 1), "hi");
  ASSERT_TRUE(re.compile(pattern, "say \"hi\""));
  EXPECT_EQ(re.pattern(), pattern);
  EXPECT_EQ(re.match_count(), 0);
}

TEST(RegexPattern, ReplacementsInCodePage936) {
  RegexPattern re;
  ASSERT_TRUE(re.compile("(\\d)", gbk("第1章")));
  // The replacement is code page 936 text too, and "$1" inserts the first group between its
  // double-byte brackets.
  EXPECT_EQ(re.replace(gbk("【$1】")), gbk("第【1】章"));
}

// The clone keeps the expression, subject and matches of the compile made before it. Replacing
// each "an" in "banana" gives "b--a", even after the original is compiled again.
TEST(RegexPattern, CloneSharesTheResultsOfItsCompile) {
  RegexPattern re;
  ASSERT_TRUE(re.compile("an", "banana"));
  const auto copy = re.clone();
  ASSERT_TRUE(re.compile("b", "abc"));
  EXPECT_EQ(copy->match_count(), 2);
  long position = 0;
  EXPECT_EQ(copy->match_text(2, &position), "an");
  EXPECT_EQ(position, 3);
  EXPECT_EQ(copy->replace("-"), "b--a");
  EXPECT_EQ(copy->pattern(), "an");
  EXPECT_EQ(re.match_count(), 1);
}

}  // namespace
}  // namespace rd
