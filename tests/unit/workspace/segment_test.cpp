// SPDX-License-Identifier: MIT
#include "workspace/segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

// Collects the text of each token of segment_words, checking on the way that each one starts where
// the last one ended and is non-empty; the strings are returned even after a failed check, so the
// caller's comparison still shows what came out.
std::vector<std::u16string> token_texts(std::u16string_view text) {
  std::vector<std::u16string> out;
  std::size_t expected_begin = 0;
  for (const Token& t : segment_words(text)) {
    // The tokens cover the text in order, without gaps or empty tokens.
    EXPECT_EQ(t.begin, expected_begin) << utf8(text);
    EXPECT_GT(t.length, 0u) << utf8(text);
    out.emplace_back(text.substr(t.begin, t.length));
    expected_begin = t.begin + t.length;
  }
  // Without this the per-token checks would pass a segmenter that dropped the end of the text; for
  // empty text no token is seen and 0 equals the size.
  EXPECT_EQ(expected_begin, text.size()) << utf8(text);
  return out;
}

TEST(SegmentWords, Cases) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {"empty", u"", {}},
      {"Chinese by dictionary", u"我们发现这个方法很好。", {u"我们", u"发现", u"这个", u"方法", u"很好", u"。"}},
      {"English words, apostrophe, decimal, runs of spaces",
       u"Hello, world!  It's 3.14",
       {u"Hello", u",", u" ", u"world", u"!", u"  ", u"It's", u" ", u"3.14"}},
      {"mixed scripts", u"我爱AI写作2024", {u"我", u"爱", u"AI", u"写作", u"2024"}},
      {"each punctuation mark alone", u"“方法”？！……", {u"“", u"方法", u"”", u"？", u"！", u"…", u"…"}},
      {"emoji with modifier and joiner sequences whole",
       u"我爱👍🏽和👨‍👩‍👧",
       {u"我", u"爱", u"👍🏽", u"和", u"👨‍👩‍👧"}},
      {"emoji next to each other apart", u"🍎🍌🍒", {u"🍎", u"🍌", u"🍒"}},
      {"line breaks: CR LF one token, each further break its own", u"a\r\n\nb", {u"a", u"\r\n", u"\n", u"b"}},
      {"full-width space and indentation", u"　　正文", {u"　　", u"正文"}},
  };
  for (const Case& c : cases) {
    // token_texts runs twice, once to compare and once for the message, so a coverage failure is
    // reported twice.
    EXPECT_EQ(token_texts(c.text), c.tokens) << c.what << ": got " << utf8(token_texts(c.text));
  }
}

// Pins each token's kind: digits such as 2024 are a Word like letters, the emoji a Symbol, ASCII
// and full-width marks Punctuation, and both the space and the line break Space.
TEST(SegmentWords, Kinds) {
  const std::u16string text = u"写作 AI，2024👍!\n";
  struct Expect {
    std::u16string token;
    TokenKind kind;
  } expected[] = {
      {u"写作", TokenKind::Word},      {u" ", TokenKind::Space},   {u"AI", TokenKind::Word},
      {u"，", TokenKind::Punctuation}, {u"2024", TokenKind::Word}, {u"👍", TokenKind::Symbol},
      {u"!", TokenKind::Punctuation},  {u"\n", TokenKind::Space},
  };
  const std::vector<Token> tokens = segment_words(text);
  // Stops on a count mismatch so the loop never reads expected past its end.
  ASSERT_EQ(tokens.size(), std::size(expected)) << utf8(token_texts(text));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(text.substr(tokens[i].begin, tokens[i].length), expected[i].token) << i;
    EXPECT_EQ(tokens[i].kind, expected[i].kind) << utf8(expected[i].token);
  }
}

TEST(WordBoundaries, IncludeBothEndsAndNeverSplitASurrogatePair) {
  EXPECT_EQ(word_boundaries(u""), (std::vector<std::size_t>{0}));
  const std::u16string text = u"ab 😀中文";  // 😀 is two units, at 3 and 4
  // Offsets 0, 2 after ab, 3 after the space, 5 after the emoji, and 7; 4 would fall between the
  // halves of the pair, and 中文 is one word, so 6 is absent.
  EXPECT_EQ(word_boundaries(text), (std::vector<std::size_t>{0, 2, 3, 5, 7}));
}

// A valid pair counts as one code point and a lone lead surrogate as one too: 👍🏽 is four units but
// two code points, though segment_words keeps it a single token.
TEST(CountCodePoints, Cases) {
  const std::u16string lone_lead(1, static_cast<char16_t>(0xD800));
  struct Case {
    std::u16string text;
    std::size_t count;
  } cases[] = {
      {u"", 0},         {u"abc", 3},    {u"中文", 2},          {u"😀", 1},
      {u"👍🏽", 2}, {lone_lead, 1}, {lone_lead + u"a", 2}, {u"a" + lone_lead, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(count_code_points(c.text), c.count) << utf8(c.text);
}

TEST(SegmentWords, LoneSurrogatesStayInsideTokens) {
  // Broken UTF-16 (a lone half of a pair) still gives tokens that cover the text.
  const std::u16string text = u"甲" + std::u16string(1, static_cast<char16_t>(0xDC00)) + u"乙 b";
  // Only non-emptiness is checked here; the gap-free coverage comes from the checks inside
  // token_texts.
  const std::vector<std::u16string> tokens = token_texts(text);
  EXPECT_FALSE(tokens.empty());
}

}  // namespace
}  // namespace rd
