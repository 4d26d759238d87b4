// SPDX-License-Identifier: MIT
#include "workspace/sentence_span.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/splitter.h"
#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

// A text with its cursor marked ‸, or its selection marked ⟦ ⟧ (anchor first).
struct Marked {
  // Text with the marks removed; anchor and position are UTF-16 offsets into it.
  std::u16string text;
  std::size_t anchor = 0;
  std::size_t position = 0;
};

// Each mark is one UTF-16 unit, dropped from the text and recorded as the length reached so far:
// ⟦ab⟧c gives text abc, anchor 0 and position 2; ab‸c gives anchor and position 2.
Marked unmark(std::u16string_view marked) {
  Marked m;
  bool selection = false;
  for (const char16_t c : marked) {
    if (c == u'‸') {
      m.anchor = m.position = m.text.size();
    } else if (c == u'⟦') {
      m.anchor = m.text.size();
      selection = true;
    } else if (c == u'⟧') {
      m.position = m.text.size();
    } else {
      m.text += c;
    }
  }
  // A lone ⟧ without ⟦ would leave a selection the marked text does not show, so the position
  // falls back to the anchor.
  if (!selection && m.position != m.anchor) m.position = m.anchor;
  return m;
}

struct SpanCase {
  const char* name;
  std::u16string marked;
  std::u16string piece;  // expected; empty with a refusal
  SpanRefusal refusal = SpanRefusal::None;
};
// Lets gtest show a case by its name in test output instead of dumping the whole struct.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class SpanToRewrite : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanToRewrite, PicksTheSentenceOrTheSelection) {
  const SpanCase& c = GetParam();
  const Marked m = unmark(c.marked);
  const RewriteSpan span = span_to_rewrite(m.text, m.anchor, m.position);
  EXPECT_EQ(span.refusal, c.refusal);
  EXPECT_EQ(span.piece, c.piece) << utf8(span.piece);
  if (c.refusal == SpanRefusal::None) {
    // Keeps the comparison below within the text, so a span reaching past it fails here rather
    // than being silently cut short by substr.
    ASSERT_LE(span.begin + span.length, m.text.size());
    EXPECT_EQ(m.text.substr(span.begin, span.length), span.piece) << "the span names the piece's place";
  }
  // The selection's ends may come in either order.
  const RewriteSpan swapped = span_to_rewrite(m.text, m.position, m.anchor);
  EXPECT_EQ(swapped.begin, span.begin);
  EXPECT_EQ(swapped.length, span.length);
}

// In the surrogate cases an end falls between the two halves of an emoji and the expected span
// widens outward to whole pairs, so 😀 is never cut; the refusal cases expect an empty piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpanToRewrite,
    ::testing::Values(
        SpanCase{"CjkCursorAtStart", u"‸今天天气很好。我们去公园吧！你来吗？", u"今天天气很好。"},
        SpanCase{"CjkCursorInTheMiddle", u"今天天气很好。我们去‸公园吧！你来吗？", u"我们去公园吧！"},
        SpanCase{"CjkCursorRightAfterTheMark", u"今天天气很好。‸我们去公园吧！", u"我们去公园吧！"},
        SpanCase{"CjkCursorAtTheEnd", u"今天天气很好。我们去公园吧！你来吗？‸", u"你来吗？"},
        SpanCase{"CjkClosingQuoteStaysWithItsSentence", u"他说：“我很好‸。”然后走了。", u"他说：“我很好。”"},
        SpanCase{"CjkAfterTheClosingQuote", u"他说：“我很好。”然后‸走了。", u"然后走了。"},
        SpanCase{"AsciiCursorInTheMiddle", u"It rains. We st‸ay in! Do you mind?", u"We stay in!"},
        SpanCase{"AsciiClosingQuoteAndBracket", u"She said \"Stop.\" (Really?) He‸ left.", u"He left."},
        SpanCase{"AsciiQuotedSentence", u"She sa‸id \"Stop.\" He left.", u"She said \"Stop.\""},
        SpanCase{"AsciiDecimalPointIsNoEnd", u"Pi is 3.1‸4 or so. Next.", u"Pi is 3.14 or so."},
        SpanCase{"AsciiCursorAtTheEndAfterSpaces", u"One. Two.  \n‸", u"Two."},
        SpanCase{"WhiteSpaceBetweenTakesTheSentenceBefore", u"今天天气很好。 ‸ 我们去公园吧！", u"今天天气很好。"},
        SpanCase{"IndentAfterALineBreakTakesTheSentenceBefore", u"第一段。\n ‸  第二段。", u"第一段。"},
        SpanCase{"BlankLineTakesTheSentenceBefore", u"第一段。\n‸\n第二段。", u"第一段。"},
        SpanCase{"LineBreakEndsASentenceWithoutAMark", u"标题没有句号\n正文‸第一句。", u"正文第一句。"},
        SpanCase{"WhiteSpaceAtTheStartTakesTheFirstSentence", u"‸\n\n  第一句。第二句。", u"第一句。"},
        SpanCase{"OneSentenceWithoutAMark", u"只有一句没有句号‸", u"只有一句没有句号"},
        SpanCase{"EmojiSentence", u"好😀‸呀。下一句。", u"好😀呀。"},
        SpanCase{"SelectionAcrossSentences", u"第一句。第⟦二句。第三⟧句。", u"二句。第三"},
        SpanCase{"SelectionTrimmedOfWhiteSpace", u"One.⟦  Two. \n⟧Three.", u"Two."},
        SpanCase{"SelectionNeverSplitsASurrogatePair", u"前\xD83D⟦\xDE00后\xD83D⟧\xDE01尾", u"😀后😁"},
        SpanCase{"CursorInsideASurrogatePair", u"第一句。\xD83D‸\xDE00第二句。", u"😀第二句。"},
        SpanCase{"SelectionOfWhiteSpaceAlone", u"第一句。⟦ \n ⟧第二句。", u"", SpanRefusal::Empty},
        SpanCase{"EmptyText", u"‸", u"", SpanRefusal::Empty},
        SpanCase{"WhiteSpaceAlone", u" \n ‸\n", u"", SpanRefusal::Empty}));

TEST(SpanToRewrite, OnePieceOfTheServicesLengthAtMost) {
  // text holds two spaces, kMaxPieceLength plus one 字, and two spaces: 2005 units when the limit
  // is 2000.
  const std::u16string fits(kMaxPieceLength, u'字');
  const std::u16string text = u"  " + fits + u"字  ";
  // 2000 units selected (the white space around does not count): taken.
  const RewriteSpan ok = span_to_rewrite(text, 0, 2 + kMaxPieceLength);
  EXPECT_EQ(ok.refusal, SpanRefusal::None);
  EXPECT_TRUE(ok.piece == fits) << ok.piece.size();
  // 2001: refused, and nothing to send.
  const RewriteSpan over = span_to_rewrite(text, text.size(), 1);
  EXPECT_EQ(over.refusal, SpanRefusal::TooLong);
  EXPECT_TRUE(over.piece.empty());
  // A sentence longer than the limit cannot go in one request either.
  EXPECT_EQ(span_to_rewrite(text, 5, 5).refusal, SpanRefusal::TooLong);
  // One that fits can.
  const RewriteSpan sentence = span_to_rewrite(u"短句。" + fits.substr(1) + u"。", 10, 10);
  EXPECT_EQ(sentence.refusal, SpanRefusal::None);
  EXPECT_EQ(sentence.length, kMaxPieceLength);
}

TEST(SpanToRewrite, EndsPastTheTextCountAsItsEnd) {
  // Both ends at 100 in an 8-unit text act as a cursor at 8, the end, which picks the last
  // sentence.
  const RewriteSpan span = span_to_rewrite(u"第一句。第二句。", 100, 100);
  EXPECT_EQ(span.piece, u"第二句。");
}

// terms is handed to replace_span as names to keep; restored is the count of kept names or figures
// it had to put back into the answer, and protected_texts the text under each protected span, in
// order.
struct ReplaceCase {
  const char* name;
  std::u16string marked;
  std::u16string rewritten;
  std::vector<std::u16string> terms;
  std::u16string text;  // expected whole text
  std::size_t restored;
  std::vector<std::u16string> protected_texts;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceSpan : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceSpan, PutsTheRewritingInPlace) {
  const ReplaceCase& c = GetParam();
  const Marked m = unmark(c.marked);
  const RewriteSpan span = span_to_rewrite(m.text, m.anchor, m.position);
  ASSERT_EQ(span.refusal, SpanRefusal::None);
  // replace_span puts the trimmed answer, with protected texts restored, in place of span.length
  // units at span.begin.
  const SpanReplacement r = replace_span(m.text, span, c.rewritten, c.terms);
  ASSERT_TRUE(r.replaced);
  EXPECT_EQ(r.text, c.text) << utf8(r.text);
  EXPECT_EQ(r.restored, c.restored);
  EXPECT_EQ(r.begin, span.begin);
  EXPECT_EQ(r.old_length, span.length);
  EXPECT_EQ(r.text.substr(r.begin, r.piece.size()), r.piece);
  // Around the piece the text is the old one, byte for byte.
  EXPECT_EQ(r.text.substr(0, r.begin), m.text.substr(0, span.begin));
  EXPECT_EQ(r.text.substr(r.begin + r.piece.size()), m.text.substr(span.begin + span.length));
  std::vector<std::u16string> marked_texts;
  // Protected spans are offsets into the new text, so they are read from r.text, not from the old
  // one.
  for (const ProtectedSpan& s : r.protected_spans) marked_texts.push_back(r.text.substr(s.begin, s.length));
  EXPECT_EQ(marked_texts, c.protected_texts) << utf8(marked_texts);
}

// In ProtectedNamePutBack the answer swapped 张伟 for 李强 and the term is put back, restored 1; in
// ProtectedFigurePutBack the figure 12.5% comes back though no term names it; KeptNameOnlyMarked
// keeps the name, so nothing is restored yet it is still marked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceSpan,
    ::testing::Values(
        ReplaceCase{"OnlyThatSentenceChanges",
                    u"第一句。今天‸很好。第三句。",
                    u"今日甚佳。",
                    {},
                    u"第一句。今日甚佳。第三句。",
                    0,
                    {}},
        ReplaceCase{"AnswerTrimmed",
                    u"One. Tw‸o is here.  Three.",
                    u"  \nTwo lives here.\n",
                    {},
                    u"One. Two lives here.  Three.",
                    0,
                    {}},
        ReplaceCase{"ProtectedNamePutBack",
                    u"他说。张伟‸去了北京。好的。",
                    u"李强前往北京。",
                    {u"张伟"},
                    u"他说。张伟前往北京。好的。",
                    1,
                    {u"张伟"}},
        ReplaceCase{"ProtectedFigurePutBack",
                    u"营收‸增长12.5%。",
                    u"营收上升了百分之十二点五。",
                    {},
                    u"营收上升了12.5%。",
                    1,
                    {u"12.5%"}},
        ReplaceCase{"KeptNameOnlyMarked",
                    u"⟦张伟去了北京。⟧后文。",
                    u"张伟前往北京。",
                    {u"张伟"},
                    u"张伟前往北京。后文。",
                    0,
                    {u"张伟"}},
        ReplaceCase{
            "SelectionAcrossSentences", u"甲句。⟦乙句。丙⟧句。", u"新的内容", {}, u"甲句。新的内容句。", 0, {}}));

TEST(ReplaceSpan, NothingChangesWhenTheAnswerCannotBePut) {
  const std::u16string text = u"第一句。第二句。";
  // The cursor at offset 5 lies in the second sentence, so the span is begin 4, length 4.
  const RewriteSpan span = span_to_rewrite(text, 5, 5);
  ASSERT_EQ(span.piece, u"第二句。");
  // Each case applies that span to an answer or text it cannot fit: an answer blank after
  // trimming, a text whose units 4 to 8 no longer read 第二句。, a text too short to hold them, or a
  // span that carries a refusal.
  const struct {
    const char* what;
    std::u16string text;
    RewriteSpan span;
    std::u16string rewritten;
  } cases[] = {
      {"empty answer", text, span, u""},
      {"white space answer", text, span, u" \n\u3000"},
      {"text edited meanwhile", u"第一句。第三句。", span, u"新句。"},
      {"text shortened meanwhile", u"第一句。", span, u"新句。"},
      {"refused span", text, span_to_rewrite(u"", 0, 0), u"新句。"},
  };
  for (const auto& c : cases) {
    // The term 第一 appears in every text, yet restored must stay 0: nothing is put back when
    // nothing is replaced.
    const SpanReplacement r = replace_span(c.text, c.span, c.rewritten, {u"第一"});
    EXPECT_FALSE(r.replaced) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.restored, 0u) << c.what;
  }
}

}  // namespace
}  // namespace rd
