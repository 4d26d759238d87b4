// SPDX-License-Identifier: MIT
#include "workspace/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "workspace/segment.h"
#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

// Every promise of Comparison::segments: Kept+Added give the result, Kept+Removed
// the original, each in order and without gaps; nothing empty; no two neighbours of
// one kind; Removed before Added within a change; Kept text equal on both sides.
void expect_well_formed(std::u16string_view original, std::u16string_view result, const Comparison& c) {
  const std::string where = "original=" + utf8(original) + " result=" + utf8(result);
  std::size_t at_original = 0, at_result = 0;
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const CompareSegment& s = c.segments[i];
    if (i > 0) {
      const SegmentKind before = c.segments[i - 1].kind;
      EXPECT_NE(before, s.kind) << where << " at " << i;
      EXPECT_FALSE(before == SegmentKind::Added && s.kind == SegmentKind::Removed) << where << " at " << i;
    }
    EXPECT_EQ(s.original_begin, at_original) << where << " at " << i;
    EXPECT_EQ(s.result_begin, at_result) << where << " at " << i;
    switch (s.kind) {
      case SegmentKind::Kept:
        EXPECT_GT(s.original_length, 0u) << where;
        EXPECT_EQ(original.substr(s.original_begin, s.original_length), result.substr(s.result_begin, s.result_length))
            << where << " at " << i;
        break;
      case SegmentKind::Removed:
        EXPECT_GT(s.original_length, 0u) << where;
        EXPECT_EQ(s.result_length, 0u) << where;
        break;
      case SegmentKind::Added:
        EXPECT_GT(s.result_length, 0u) << where;
        EXPECT_EQ(s.original_length, 0u) << where;
        break;
    }
    at_original += s.original_length;
    at_result += s.result_length;
  }
  EXPECT_EQ(at_original, original.size()) << where;
  EXPECT_EQ(at_result, result.size()) << where;
  EXPECT_GE(c.change_rate, 0);
  EXPECT_LE(c.change_rate, 100);
}

std::vector<std::u16string> texts_of(std::u16string_view original, std::u16string_view result, const Comparison& c,
                                     SegmentKind kind) {
  std::vector<std::u16string> out;
  for (const CompareSegment& s : c.segments) {
    if (s.kind != kind) continue;
    out.emplace_back(kind == SegmentKind::Removed ? original.substr(s.original_begin, s.original_length)
                                                  : result.substr(s.result_begin, s.result_length));
  }
  return out;
}

TEST(ChangeRate, Cases) {
  struct Case {
    const char* what;
    std::u16string original, result;
    int rate;
  } cases[] = {
      {"both empty", u"", u"", 0},
      {"identical", u"我们发现这个方法很好。", u"我们发现这个方法很好。", 0},
      {"empty result: nothing in it is new", u"我们发现这个方法很好。", u"", 0},
      {"empty original: all new", u"", u"全新的内容", 100},
      {"fully new, no word in common", u"今天天气", u"Hello world", 100},
      // Emoji are one-code-point tokens each: any longest common sequence of the
      // reordered halves keeps exactly two of the four.
      {"reordered halves", u"🍎🍌🍒🍇", u"🍒🍇🍎🍌", 50},
      {"reordered, one of three kept in order", u"🍎🍌🍒", u"🍒🍌🍎", 67},
      // Code points, not UTF-16 units: 😀 (two units) counts one of the four.
      {"counted in code points", u"abc", u"abc😀", 25},
      // "aaaa " kept: 9 of 14 new, 64.3 %.
      {"rounded to the nearest percent", u"aaaa bbbb", u"aaaa bbbbbb cc", 64},
      // 4 of 9 new, 44.4 %.
      {"one word replaced", u"aaaa bbbb", u"aaaa cccc", 44},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(change_rate(c.original, c.result), c.rate) << c.what;
    EXPECT_EQ(compare_texts(c.original, c.result).change_rate, c.rate) << c.what;
  }
}

TEST(ChangeRate, NeverZeroWhenSomethingChangedNorHundredWhenSomethingWasKept) {
  // 1 new character in 300: 0.33 % would round to 0.
  const std::u16string original(300, u'甲');
  std::u16string tiny_change = original;
  tiny_change.back() = u'乙';
  // Single ideographs repeated: the dictionary may join them; build from spaces
  // instead so every word is a token of its own.
  std::u16string words;
  for (int i = 0; i < 300; ++i) words += u"a ";  // 600 characters, then 2 new: 0.33 %
  std::u16string one_new = words;
  one_new.back() = u'b';
  EXPECT_EQ(change_rate(words, one_new), 1);
  // 1 kept character in 300: 99.67 %.
  std::u16string mostly_new;
  for (int i = 0; i < 149; ++i) mostly_new += u"x,";
  mostly_new += u"a ";
  EXPECT_EQ(change_rate(u"a", mostly_new), 99);
  EXPECT_GT(change_rate(original, tiny_change), 0);
}

TEST(CompareTexts, SegmentsOfSimpleEdits) {
  struct Case {
    const char* what;
    std::u16string original, result;
    std::vector<SegmentKind> kinds;
    std::vector<std::u16string> kept, removed, added;
  } cases[] = {
      {"identical", u"red fox", u"red fox", {SegmentKind::Kept}, {u"red fox"}, {}, {}},
      {"both empty", u"", u"", {}, {}, {}, {}},
      {"all removed", u"red fox", u"", {SegmentKind::Removed}, {}, {u"red fox"}, {}},
      {"all added", u"", u"red fox", {SegmentKind::Added}, {}, {}, {u"red fox"}},
      {"change at the end",
       u"red fox",
       u"red dog",
       {SegmentKind::Kept, SegmentKind::Removed, SegmentKind::Added},
       {u"red "},
       {u"fox"},
       {u"dog"}},
      {"insertion in the middle",
       u"red fox",
       u"red quick fox",
       {SegmentKind::Kept, SegmentKind::Added, SegmentKind::Kept},
       {u"red ", u"fox"},
       {},
       {u"quick "}},
      // The one space between the two changes joins them into one phrase.
      {"tiny equal run merged",
       u"red fox",
       u"big dog",
       {SegmentKind::Removed, SegmentKind::Added},
       {},
       {u"red fox"},
       {u"big dog"}},
      // Three tokens (" cat ") between the changes: too much to swallow.
      {"longer equal run kept",
       u"the cat sat",
       u"a cat ran",
       {SegmentKind::Removed, SegmentKind::Added, SegmentKind::Kept, SegmentKind::Removed, SegmentKind::Added},
       {u" cat "},
       {u"the", u"sat"},
       {u"a", u"ran"}},
  };
  for (const Case& c : cases) {
    const Comparison comparison = compare_texts(c.original, c.result);
    expect_well_formed(c.original, c.result, comparison);
    std::vector<SegmentKind> kinds;
    for (const CompareSegment& s : comparison.segments) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    EXPECT_EQ(texts_of(c.original, c.result, comparison, SegmentKind::Kept), c.kept) << c.what;
    EXPECT_EQ(texts_of(c.original, c.result, comparison, SegmentKind::Removed), c.removed) << c.what;
    EXPECT_EQ(texts_of(c.original, c.result, comparison, SegmentKind::Added), c.added) << c.what;
  }
}

TEST(CompareTexts, MergeIsForTheViewOnlyNotTheRate) {
  // " " is kept by the service: the rate counts it (6 of 7 new), the view merges it.
  const Comparison c = compare_texts(u"red fox", u"big dog");
  EXPECT_EQ(c.change_rate, 86);
  ASSERT_EQ(c.segments.size(), 2u);
}

TEST(CompareTexts, MergeLimitsAreOptions) {
  // "1234567" is one token of seven characters between two changes.
  const std::u16string original = u"甲1234567乙";
  const std::u16string result = u"丙1234567丁";
  const Comparison by_default = compare_texts(original, result);
  expect_well_formed(original, result, by_default);
  EXPECT_EQ(texts_of(original, result, by_default, SegmentKind::Kept), std::vector<std::u16string>{u"1234567"});

  CompareOptions wide;
  wide.merge_max_chars = 10;
  const Comparison merged = compare_texts(original, result, wide);
  expect_well_formed(original, result, merged);
  EXPECT_TRUE(texts_of(original, result, merged, SegmentKind::Kept).empty());

  CompareOptions never;
  never.merge_max_tokens = 0;
  const Comparison unmerged = compare_texts(u"red fox", u"big dog", never);
  expect_well_formed(u"red fox", u"big dog", unmerged);
  EXPECT_EQ(texts_of(u"red fox", u"big dog", unmerged, SegmentKind::Kept), std::vector<std::u16string>{u" "});
}

TEST(CompareTexts, ChineseRewritingReadsAsPhrases) {
  const std::u16string original = u"我们发现这个方法很好。";
  const std::u16string result = u"我们认为这个办法非常好。";
  const Comparison merged = compare_texts(original, result);
  expect_well_formed(original, result, merged);
  CompareOptions never;
  never.merge_max_tokens = 0;
  const Comparison raw = compare_texts(original, result, never);
  expect_well_formed(original, result, raw);
  // The service kept "这个" between two changed words: the raw diff shows it, the
  // default view makes one phrase of "认为这个办法…".
  const auto raw_kept = texts_of(original, result, raw, SegmentKind::Kept);
  const auto merged_kept = texts_of(original, result, merged, SegmentKind::Kept);
  EXPECT_NE(std::find(raw_kept.begin(), raw_kept.end(), u"这个"), raw_kept.end()) << utf8(raw_kept);
  EXPECT_EQ(std::find(merged_kept.begin(), merged_kept.end(), u"这个"), merged_kept.end()) << utf8(merged_kept);
  ASSERT_FALSE(merged_kept.empty());
  EXPECT_EQ(merged_kept.front(), u"我们");
  EXPECT_EQ(merged_kept.back(), u"。");
  EXPECT_EQ(raw.change_rate, merged.change_rate);
  EXPECT_GT(merged.change_rate, 0);
  EXPECT_LT(merged.change_rate, 100);
}

TEST(CompareTexts, SpansCoverEachText) {
  const std::u16string original = u"the cat sat on the mat";
  const std::u16string result = u"a cat ran on the mat!";
  const Comparison c = compare_texts(original, result);
  const struct Side {
    std::vector<TextSpan> spans;
    std::u16string_view text;
  } sides[] = {{result_spans(c), result}, {original_spans(c), original}};
  for (const Side& side : sides) {
    std::size_t at = 0;
    bool last_changed = false;
    for (std::size_t i = 0; i < side.spans.size(); ++i) {
      EXPECT_EQ(side.spans[i].begin, at);
      EXPECT_GT(side.spans[i].length, 0u);
      if (i > 0) {
        EXPECT_NE(side.spans[i].changed, last_changed);
      }
      last_changed = side.spans[i].changed;
      at += side.spans[i].length;
    }
    EXPECT_EQ(at, side.text.size());
  }
  // " cat " and " on the mat" are kept.
  std::u16string changed;
  for (const TextSpan& s : result_spans(c)) {
    if (s.changed) changed += result.substr(s.begin, s.length) + u"|";
  }
  EXPECT_EQ(changed, u"a|ran|!|") << utf8(changed);
}

// Random edits of a Chinese article (fixed seed): words replaced, dropped, added,
// sentences moved. Every outcome is well formed, identical text gives 0 and any
// change a rate above 0.
TEST(CompareTexts, RandomEditsStayWellFormed) {
  const std::u16string article =
      u"伪原创工具可以帮助作者快速改写文章内容，让表达更加流畅自然。我们发现这个方法很好，"
      u"很多写作者每天都在使用。\n新的段落里有 English words、数字 2024 和标点！还有表情😀。";
  const std::vector<Token> tokens = segment_words(article);
  const std::u16string replacements[] = {u"改写", u"非常", u"，", u" ", u"内容", u"🍎", u"the"};
  std::mt19937 random(20240607);
  for (int round = 0; round < 200; ++round) {
    std::u16string result;
    for (const Token& t : tokens) {
      const unsigned roll = random() % 10;
      if (roll == 0) continue;  // dropped
      if (roll == 1) {
        result += replacements[random() % std::size(replacements)];
        continue;
      }
      result += article.substr(t.begin, t.length);
      if (roll == 2) result += replacements[random() % std::size(replacements)];  // added
    }
    if (round % 5 == 0) {
      // Move the first sentence to the end.
      const std::size_t end = result.find(u'。');
      if (end != std::u16string::npos) result = result.substr(end + 1) + result.substr(0, end + 1);
    }
    const Comparison c = compare_texts(article, result);
    expect_well_formed(article, result, c);
    if (result == article) {
      EXPECT_EQ(c.change_rate, 0);
    } else if (!result.empty()) {
      EXPECT_GT(c.change_rate, 0) << utf8(result);
    }
    EXPECT_EQ(c.change_rate, change_rate(article, result));
    if (::testing::Test::HasFailure()) break;
  }
}

// A long article against an unrelated one of the same size: the diff's worst case
// still gives a whole, correct answer.
TEST(CompareTexts, LongUnrelatedTextsStayWellFormed) {
  std::u16string original, result;
  std::mt19937 random(7);
  const std::u16string words_a[] = {u"方法", u"我们", u"写作", u"文章", u"。", u"，", u"内容"};
  const std::u16string words_b[] = {u"apple", u" ", u"tree", u"!", u"river", u"\n"};
  while (original.size() < 10000) original += words_a[random() % std::size(words_a)];
  while (result.size() < 10000) result += words_b[random() % std::size(words_b)];
  const Comparison c = compare_texts(original, result);
  expect_well_formed(original, result, c);
  EXPECT_EQ(c.change_rate, 100);
  ASSERT_EQ(c.segments.size(), 2u);
}

}  // namespace
}  // namespace rd
