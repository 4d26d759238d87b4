// SPDX-License-Identifier: MIT
#include "workspace/splitter.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

std::vector<std::u16string> piece_texts(std::u16string_view text, const std::vector<TextPiece>& pieces) {
  std::vector<std::u16string> out;
  for (const TextPiece& p : pieces) out.emplace_back(text.substr(p.begin, p.length));
  return out;
}

bool all_white(std::u16string_view text) {
  for (const char16_t c : text) {
    if (!u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// What every split promises: pieces in order, none empty or longer than the limit,
// none starting or ending with white space, only white space between them, and the
// joined pieces (none replaced) give the original back exactly.
void expect_sound_split(std::u16string_view text, const std::vector<TextPiece>& pieces, std::size_t max) {
  std::size_t at = 0;
  for (const TextPiece& p : pieces) {
    ASSERT_GE(p.begin, at) << utf8(text);
    EXPECT_TRUE(all_white(text.substr(at, p.begin - at))) << utf8(text);
    EXPECT_GT(p.length, 0u);
    EXPECT_LE(p.length, max);
    EXPECT_FALSE(u_isUWhiteSpace(text[p.begin]));
    EXPECT_FALSE(u_isUWhiteSpace(text[p.begin + p.length - 1]));
    // Never between the halves of a surrogate pair.
    EXPECT_FALSE(U16_IS_TRAIL(text[p.begin]));
    EXPECT_FALSE(U16_IS_LEAD(text[p.begin + p.length - 1]));
    at = p.begin + p.length;
  }
  EXPECT_TRUE(all_white(text.substr(at))) << utf8(text);
  const JoinedText joined = join_pieces(text, pieces, {});
  EXPECT_EQ(joined.text, text);
  EXPECT_EQ(joined.rest_begin, pieces.empty() ? text.size() : pieces.front().begin);
}

TEST(SplitText, BoundaryChoice) {
  struct Case {
    const char* what;
    std::u16string text;
    std::size_t max;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {"empty", u"", 10, {}},
      {"white space only", u" \n\t　\r\n", 10, {}},
      {"short text, ends trimmed", u"\n  甲乙丙。 \n", 10, {u"甲乙丙。"}},
      {"exactly the limit", u"甲乙丙丁戊己庚辛壬癸", 10, {u"甲乙丙丁戊己庚辛壬癸"}},
      {"paragraph end before a later sentence end", u"甲乙\n丙丁。戊己庚辛壬癸", 10, {u"甲乙", u"丙丁。戊己庚辛壬癸"}},
      {"latest paragraph end", u"甲。\n乙。\n丙丁戊己庚辛", 10, {u"甲。\n乙。", u"丙丁戊己庚辛"}},
      {"line break in the white space just past the limit",
       u"甲乙丙丁戊己庚辛壬癸  \n子丑",
       10,
       {u"甲乙丙丁戊己庚辛壬癸", u"子丑"}},
      {"sentence end when no paragraph end", u"甲乙丙。丁戊己庚辛壬癸子", 10, {u"甲乙丙。", u"丁戊己庚辛壬癸子"}},
      {"latest sentence end", u"甲！乙？丙；丁戊己庚辛壬", 10, {u"甲！乙？丙；", u"丁戊己庚辛壬"}},
      {"ellipsis ends a sentence", u"甲乙……丙丁戊己庚辛壬", 10, {u"甲乙……", u"丙丁戊己庚辛壬"}},
      {"closing quote stays with its sentence",
       u"他说：“好。”然后走了很远很远",
       10,
       {u"他说：“好。”", u"然后走了很远很远"}},
      {"ASCII sentence end, the space left between", u"Go. Now we run far", 10, {u"Go.", u"Now we run", u"far"}},
      {"a decimal point is no sentence end", u"Pi is 3.14159 ok", 10, {u"Pi is", u"3.14159 ok"}},
      {"word boundary when no sentence end", u"alpha beta gamma", 10, {u"alpha beta", u"gamma"}},
      {"word boundary in Chinese", u"我们发现这个方法很好用", 7, {u"我们发现这个", u"方法很好用"}},
      {"hard cut inside one long word", u"abcdefghijklmnop", 10, {u"abcdefghij", u"klmnop"}},
      // 𝐀 (U+1D400) is a letter of two UTF-16 units: the cut at 10 would split one.
      {"hard cut before a surrogate pair", u"a𝐀𝐀𝐀𝐀𝐀𝐀", 10, {u"a𝐀𝐀𝐀𝐀", u"𝐀𝐀"}},
      {"indentation and blank lines stay between pieces",
       u"　　甲乙丙丁。\r\n\r\n　　戊己庚辛。",
       8,
       {u"甲乙丙丁。", u"戊己庚辛。"}},
  };
  for (const Case& c : cases) {
    const std::vector<TextPiece> pieces = split_text(c.text, c.max);
    EXPECT_EQ(piece_texts(c.text, pieces), c.pieces) << c.what << ": got " << utf8(piece_texts(c.text, pieces));
    expect_sound_split(c.text, pieces, c.max);
  }
}

TEST(SplitText, TheServiceLimitOf2000) {
  const std::u16string exact(2000, u'字');
  const std::vector<TextPiece> one = split_text(exact);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].length, 2000u);

  // One character more, no boundary of any kind (one long word): a hard cut at 2000.
  const std::u16string over(2001, u'x');
  const std::vector<TextPiece> two = split_text(over);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].length, 2000u);
  EXPECT_EQ(two[1].length, 1u);
  expect_sound_split(over, two, 2000);
}

// A 20,000-character article of paragraphs of varied length, some longer than a
// piece: every paragraph end inside a window is used; long paragraphs are cut at
// sentence ends.
TEST(SplitText, LongArticle) {
  std::u16string article;
  const std::u16string sentence = u"伪原创工具可以帮助作者快速改写文章内容，让表达更加流畅自然。";  // 30 units
  const int sentences_per_paragraph[] = {3, 90, 12, 1, 150, 40, 7};
  for (int i = 0; article.size() < 20000; ++i) {
    article += u"　　";
    for (int s = 0; s < sentences_per_paragraph[i % 7]; ++s) article += sentence;
    article += u"\n\n";
  }
  article.resize(20000);
  const std::vector<TextPiece> pieces = split_text(article);
  expect_sound_split(article, pieces, 2000);
  EXPECT_GE(pieces.size(), 10u);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::size_t end = pieces[i].begin + pieces[i].length;
    const bool paragraph_end = article[end] == u'\n';
    if (!paragraph_end) {
      // Inside a long paragraph: ends after a sentence, and no paragraph end
      // within reach was passed over.
      EXPECT_EQ(article[end - 1], u'。') << "piece " << i;
      const std::u16string_view window = std::u16string_view(article).substr(pieces[i].begin, 2000);
      EXPECT_EQ(window.find(u'\n'), std::u16string_view::npos) << "piece " << i;
    }
    // Greedy: the next cut of the same kind would not have fitted.
    const std::size_t next_end = pieces[i + 1].begin + pieces[i + 1].length;
    EXPECT_GT(next_end - pieces[i].begin, 2000u) << "piece " << i << " could have taken the next one";
  }
}

TEST(JoinPieces, ReplacedPiecesKeepTheBreaksBetweenThem) {
  const std::u16string text = u"　　甲乙丙丁。\r\n\r\n　　戊己庚辛。\n\n壬癸。\n";
  const std::vector<TextPiece> pieces = split_text(text, 8);
  ASSERT_EQ(pieces.size(), 3u);
  struct Case {
    std::vector<std::u16string> replacements;
    std::u16string joined;
    std::size_t rest_begin;
  } cases[] = {
      {{}, text, 2},
      {{u"A"}, u"　　A\r\n\r\n　　戊己庚辛。\n\n壬癸。\n", 9},
      {{u"A", u"B\n"}, u"　　A\r\n\r\n　　B\n\n\n壬癸。\n", 13},
      {{u"A", u"B", u"C"}, u"　　A\r\n\r\n　　B\n\nC\n", 14},
      {{u"A", u"B", u"C", u"extra"}, u"　　A\r\n\r\n　　B\n\nC\n", 14},
  };
  for (const Case& c : cases) {
    const JoinedText joined = join_pieces(text, pieces, c.replacements);
    EXPECT_EQ(joined.text, c.joined) << utf8(joined.text);
    EXPECT_EQ(joined.rest_begin, c.rest_begin) << utf8(c.replacements);
  }
}

TEST(PieceRun, StopsAtAFailedPieceAndResumesThere) {
  std::u16string text;
  for (int i = 0; i < 7; ++i) text += std::u16string(1500, static_cast<char16_t>(u'甲' + i)) + u"。\n";
  PieceRun run(text);
  ASSERT_EQ(run.count(), 7u);
  EXPECT_EQ(run.next_piece(), std::u16string(1500, u'甲') + u"。");

  // Pieces 1 and 2 rewritten, piece 3 refused: nothing recorded for it.
  ASSERT_TRUE(run.complete_next(u"一"));
  ASSERT_TRUE(run.complete_next(u"二"));
  EXPECT_EQ(run.completed(), 2u);
  const JoinedText partial = run.joined();
  EXPECT_EQ(partial.text.substr(0, 4), u"一\n二\n");
  EXPECT_EQ(partial.rest_begin, 4u);
  EXPECT_EQ(partial.text.substr(4), text.substr(2 * 1502));

  // The retry starts at the failed piece.
  EXPECT_EQ(run.next_piece(), std::u16string(1500, static_cast<char16_t>(u'甲' + 2)) + u"。");
  for (const char16_t* r : {u"三", u"四", u"五", u"六", u"七"}) ASSERT_TRUE(run.complete_next(r));
  EXPECT_TRUE(run.finished());
  EXPECT_FALSE(run.complete_next(u"too many"));
  EXPECT_TRUE(run.next_piece().empty());
  const JoinedText whole = run.joined();
  EXPECT_EQ(whole.text, u"一\n二\n三\n四\n五\n六\n七\n");
  EXPECT_EQ(whole.rest_begin, whole.text.size());
}

}  // namespace
}  // namespace rd
