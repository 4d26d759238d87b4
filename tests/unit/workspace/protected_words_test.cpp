// SPDX-License-Identifier: MIT
#include "workspace/protected_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "workspace/segment.h"

#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

// Turns each span into the substring it covers, so expectations can be written as readable text
// rather than offsets. Spans count UTF-16 code units, so a two-character Chinese term has length
// 2. substr throws std::out_of_range if a span begins past the end of the text.
std::vector<std::u16string> texts_of(std::u16string_view text, const std::vector<ProtectedSpan>& spans) {
  std::vector<std::u16string> out;
  for (const ProtectedSpan& s : spans) out.emplace_back(text.substr(s.begin, s.length));
  return out;
}

// One restore scenario. The original, the result, the terms and the figure flag are inputs. The
// mended text, the restored count and the protected texts are what the case expects back.
struct RestoreCase {
  const char* name;
  std::u16string original;
  std::u16string result;  // the service's rewriting
  std::vector<std::u16string> terms;
  bool keep_figures;
  std::u16string mended;
  // The number of occurrences put back, not the number of spans in the mended text:
  // TermTwiceOnceKept expects 1 restored but two spans, because one occurrence survived the
  // rewriting.
  std::size_t restored;
  std::vector<std::u16string> protected_texts;  // what the spans of `mended` cover, in order
};
// gtest calls this overload to print a parameter, so a failing case is reported by its name
// instead of a byte dump of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreProtected : public ::testing::TestWithParam<RestoreCase> {};

// Runs restore_protected, then checks protected_marks against it on both the mended and the raw
// result, so the compare view and the restoration cannot disagree.
TEST_P(RestoreProtected, PutsBackWhatTheRewritingLost) {
  const RestoreCase& c = GetParam();
  ProtectedWordsOptions options;
  options.keep_figures = c.keep_figures;
  const ProtectedResult r = restore_protected(c.original, c.result, c.terms, options);
  EXPECT_EQ(r.text, c.mended) << utf8(r.text);
  EXPECT_EQ(r.restored, c.restored);
  EXPECT_EQ(texts_of(r.text, r.spans), c.protected_texts) << utf8(texts_of(r.text, r.spans));
  // Each span must end at or before the next one begins, which makes the spans sorted and
  // non-overlapping, as callers colouring the text rely on.
  for (std::size_t i = 1; i < r.spans.size(); ++i) {
    EXPECT_LE(r.spans[i - 1].begin + r.spans[i - 1].length, r.spans[i].begin) << "spans ascending and disjoint";
  }

  // The compare view's marks. Of the mended text: exactly the spans just found, so a
  // result shown again (from the history) is coloured as when it came.
  const ProtectedMarks mended = protected_marks(c.original, r.text, c.terms, options);
  // The original side of the marks is exactly what find_protected reports on the original, using
  // the same terms and options.
  EXPECT_EQ(mended.original, find_protected(c.original, c.terms, options));
  EXPECT_EQ(mended.result, r.spans) << utf8(texts_of(r.text, mended.result));
  // Of the result as the service gave it: only protected text it really holds, one
  // mark less for each occurrence it lost.
  const ProtectedMarks raw = protected_marks(c.original, c.result, c.terms, options);
  const std::vector<std::u16string> originals = texts_of(c.original, raw.original);
  // Every mark in the unmended result must cover a text that is also protected in the original, so
  // a figure or name the service introduced on its own gets no mark.
  for (const std::u16string& held : texts_of(c.result, raw.result)) {
    EXPECT_NE(std::find(originals.begin(), originals.end(), held), originals.end()) << utf8(held);
  }
  // Marks already held plus occurrences restored must equal the spans after mending. For
  // TermTwiceOnceKept, the raw result holds 1, 1 is restored, and the mended text has 2 spans.
  EXPECT_EQ(raw.result.size() + c.restored, r.spans.size());
}

// Notable expectations: a term moved within its sentence counts as kept (0 restored), but one
// moved to another sentence is inserted again at its old place while the moved copy stays, and
// only one span is expected. A reformatted figure is restored only when keep_figures is on. An
// empty result mends to the bare term.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreProtected,
    ::testing::Values(
        RestoreCase{"NameChanged",
                    u"张伟昨天去了北京。",
                    u"李强昨天去了北京。",
                    {u"张伟"},
                    true,
                    u"张伟昨天去了北京。",
                    1,
                    {u"张伟"}},
        RestoreCase{"NameChangedInsideALongerChange",
                    u"我们邀请了张伟来讲课。",
                    u"我们请来了李强老师授课。",
                    {u"张伟"},
                    true,
                    u"我们请来了张伟老师授课。",
                    1,
                    {u"张伟"}},
        RestoreCase{"NameDeletedIsInsertedWhereItStood",
                    u"这次会议由张伟主持，大家都很满意。",
                    u"这次会议由主持，大家都很满意。",
                    {u"张伟"},
                    true,
                    u"这次会议由张伟主持，大家都很满意。",
                    1,
                    {u"张伟"}},
        RestoreCase{"NameMovedWithinItsSentenceIsLeft",
                    u"张伟昨天在北京见到了李明。",
                    u"昨天在北京，张伟见到了李明。",
                    {u"张伟", u"李明"},
                    true,
                    u"昨天在北京，张伟见到了李明。",
                    0,
                    {u"张伟", u"李明"}},
        RestoreCase{"NameMovedFarAwayIsPutBackAtItsPlace",
                    u"张伟来了。天气很好。大家都笑了。我们走吧。",
                    u"天气很好。大家都笑了。我们走吧。张伟来了。",
                    {u"张伟"},
                    true,
                    u"张伟天气很好。大家都笑了。我们走吧。张伟来了。",
                    1,
                    {u"张伟"}},
        RestoreCase{"FiguresReformatted",
                    u"今年销量增长了12.5%，达到1,200台。",
                    u"今年销量提高了12.5 %，共有1200台。",
                    {},
                    true,
                    u"今年销量提高了12.5%，共有1,200台。",
                    2,
                    {u"12.5%", u"1,200"}},
        RestoreCase{"TermTwice",
                    u"张伟写了一本书，张伟很高兴。",
                    u"李强写了一本书，他很高兴。",
                    {u"张伟"},
                    true,
                    u"张伟写了一本书，张伟很高兴。",
                    2,
                    {u"张伟", u"张伟"}},
        RestoreCase{"TermTwiceOnceKept",
                    u"张伟写了一本书，张伟很高兴。",
                    u"张伟写了一本书，他很高兴。",
                    {u"张伟"},
                    true,
                    u"张伟写了一本书，张伟很高兴。",
                    1,
                    {u"张伟", u"张伟"}},
        RestoreCase{"OverlappingTermsTheLongestWins",
                    u"他在北京大学读书。",
                    u"他在清华读书。",
                    {u"北京", u"北京大学"},
                    true,
                    u"他在北京大学读书。",
                    1,
                    {u"北京大学"}},
        RestoreCase{"TermSplitByAnInsertion",
                    u"他在北京大学读书。",
                    u"他在北京的大学念书。",
                    {u"北京大学"},
                    true,
                    u"他在北京大学念书。",
                    1,
                    {u"北京大学"}},
        RestoreCase{"TermKept", u"张伟去了北京。", u"张伟到了北京。", {u"张伟"}, true, u"张伟到了北京。", 0, {u"张伟"}},
        RestoreCase{"UrlAndEmail",
                    u"详见 https://example.com/a?b=1 或写信给 li@example.cn。",
                    u"详情请看 https://example.com/a 或者发邮件至 li@example.com。",
                    {},
                    true,
                    u"详情请看 https://example.com/a?b=1 或者发邮件至 li@example.cn。",
                    2,
                    {u"https://example.com/a?b=1", u"li@example.cn"}},
        RestoreCase{"Date",
                    u"新版本于2024年3月发布。",
                    u"新版本在2024年三月推出。",
                    {},
                    true,
                    u"新版本在2024年3月推出。",
                    1,
                    {u"2024年3月"}},
        RestoreCase{"EmptyList",
                    u"张伟增长了12.5%。",
                    u"李强增加了百分之十二点五。",
                    {},
                    false,
                    u"李强增加了百分之十二点五。",
                    0,
                    {}},
        RestoreCase{"FiguresFlagOff",
                    u"张伟的收入增长了12.5%。",
                    u"张伟的收入增加了百分之十二点五。",
                    {u"张伟"},
                    false,
                    u"张伟的收入增加了百分之十二点五。",
                    0,
                    {u"张伟"}},
        RestoreCase{"FiguresFlagOn",
                    u"张伟的收入增长了12.5%。",
                    u"张伟的收入增加了百分之十二点五。",
                    {u"张伟"},
                    true,
                    u"张伟的收入增加了12.5%。",
                    1,
                    {u"张伟", u"12.5%"}},
        RestoreCase{"LatinTermBetweenWords",
                    u"We use OpenAI tools daily.",
                    u"We use ChatGPT tools every day.",
                    {u"OpenAI"},
                    true,
                    u"We use OpenAI tools every day.",
                    1,
                    {u"OpenAI"}},
        RestoreCase{"EverythingDropped", u"张伟来了。", u"", {u"张伟"}, true, u"张伟", 1, {u"张伟"}}));

// One search scenario: found lists the substrings the spans cover, in the order the spans come
// back.
struct FindCase {
  const char* name;
  std::u16string text;
  std::vector<std::u16string> terms;
  bool keep_figures;
  std::vector<std::u16string> found;
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindProtected : public ::testing::TestWithParam<FindCase> {};

// Only the covered texts are compared; positions follow from them, since each case's expected
// texts are unambiguous in order.
TEST_P(FindProtected, FindsTheOccurrences) {
  const FindCase& c = GetParam();
  ProtectedWordsOptions options;
  options.keep_figures = c.keep_figures;
  const std::vector<ProtectedSpan> spans = find_protected(c.text, c.terms, options);
  EXPECT_EQ(texts_of(c.text, spans), c.found) << utf8(texts_of(c.text, spans));
}

// A Latin term matches only as a whole word, so it is not found inside a longer uppercase word or
// before a plural s, while a Chinese term matches anywhere, even inside a longer name. The longest
// term wins, then the earliest, so a term overlapping a longer match is dropped. A digit inside a
// word is not a figure, full-width digits and percent signs are. With the flag off, neither
// figures nor addresses are found, and an empty term is skipped instead of matching everywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindProtected,
    ::testing::Values(FindCase{"LatinTermNotInsideAWord", u"MAIL, AI and AIs; AI.", {u"AI"}, false, {u"AI", u"AI"}},
                      FindCase{"ChineseTermAnywhere", u"张伟和张伟明", {u"张伟"}, false, {u"张伟", u"张伟"}},
                      FindCase{"LongestWinsThenEarliest",
                               u"北京大学在北京",
                               {u"北京", u"北京大学", u"大学在"},
                               false,
                               {u"北京大学", u"北京"}},
                      FindCase{"Dates",
                               u"2024年3月5日、2024-03-05、3月5日 14:30 和 2024年",
                               {},
                               true,
                               {u"2024年3月5日", u"2024-03-05", u"3月5日", u"14:30", u"2024年"}},
                      FindCase{"Figures",
                               u"增长12.5%，共1,200台，降温-3度，用MP3听，占比３０％",
                               {},
                               true,
                               {u"12.5%", u"1,200", u"-3", u"３０％"}},
                      FindCase{"Addresses",
                               u"见https://a.example.com/x?y=1。或 www.example.org，邮箱 a.b@mail.example.cn。",
                               {},
                               true,
                               {u"https://a.example.com/x?y=1", u"www.example.org", u"a.b@mail.example.cn"}},
                      FindCase{"FiguresFlagOff", u"增长12.5%，见 https://example.com", {}, false, {}},
                      FindCase{"EmptyTermsIgnored", u"文字", {u"", u"文"}, false, {u"文"}}));

// Line breaks may be \r\n, \n or a lone \r. Trimming removes tabs, spaces and the ideographic
// space U+3000. Blank lines and later repeats are dropped, and first occurrences keep their input
// order.
TEST(NormalizeProtectedWords, OnePerLineTrimmedWithoutBlanksOrRepeats) {
  const std::vector<std::u16string> words =
      normalize_protected_words(u"  张伟 \r\n\n北京大学\n\t\n张伟\nOpenAI\u3000\n北京大学\r最后");
  EXPECT_EQ(words, (std::vector<std::u16string>{u"张伟", u"北京大学", u"OpenAI", u"最后"})) << utf8(words);
  EXPECT_TRUE(normalize_protected_words(u"").empty());
  EXPECT_TRUE(normalize_protected_words(u" \n\n\t").empty());
}

// Decimal digits are ASCII, so widening each byte to char16_t yields the same characters.
std::u16string numbered(std::size_t i) {
  const std::string n = std::to_string(i);
  return std::u16string(n.begin(), n.end());
}

// Of 600 distinct lines, only the first kMaxProtectedWords survive, in input order. Since the last
// kept word is the 500th line, the limit is 500.
TEST(NormalizeProtectedWords, KeepsAtMostTheLimit) {
  std::u16string lines;
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i);
    lines += u"词" + std::u16string(n.begin(), n.end()) + u"\n";
  }
  const std::vector<std::u16string> words = normalize_protected_words(lines);
  ASSERT_EQ(words.size(), kMaxProtectedWords);
  EXPECT_EQ(words.front(), u"词0");
  EXPECT_EQ(words.back(), u"词499");
}

// What the editor shows before it keeps a list: the first line at fault, counted as
// the user sees lines ("\r\n" one break, blank lines and repeats counted too).
TEST(CheckProtectedWords, NamesTheFirstLineAtFault) {
  // Terms exactly at the length limit and one past it, to probe the boundary from both sides.
  const std::u16string long_term(kMaxProtectedWordLength + 1, u'长');
  const std::u16string just_fits(kMaxProtectedWordLength, u'长');
  std::u16string five_hundred_and_one;
  // The loop runs kMaxProtectedWords + 1 times, producing 501 distinct terms separated by \r\n.
  for (std::size_t i = 0; i <= kMaxProtectedWords; ++i) five_hundred_and_one += u"词" + numbered(i) + u"\r\n";
  const struct {
    const char* what;
    std::u16string lines;
    ProtectedListProblem problem;
    std::size_t line;
    std::size_t words;
  } cases[] = {
      {"fine", u"张伟\r\n\r\n张伟\n" + just_fits, ProtectedListProblem::None, 0, 2},
      {"empty", u"", ProtectedListProblem::None, 0, 0},
      {"too long on line 4", u"甲\r\n\r\n甲\n  " + long_term + u"  \n乙", ProtectedListProblem::TooLong, 4, 3},
      {"too long counts after trimming", u"  " + just_fits + u"\t", ProtectedListProblem::None, 0, 1},
      {"501 terms", five_hundred_and_one, ProtectedListProblem::TooMany, kMaxProtectedWords + 1, kMaxProtectedWords},
      {"501 lines, 500 terms", five_hundred_and_one + u"词0\n", ProtectedListProblem::TooMany, kMaxProtectedWords + 1,
       kMaxProtectedWords},
      {"500 terms and a repeat", five_hundred_and_one.substr(0, five_hundred_and_one.rfind(u"词")) + u"词0",
       ProtectedListProblem::None, 0, kMaxProtectedWords},
  };
  for (const auto& c : cases) {
    // check_protected_words reports the first problem it meets but still returns the normalised
    // list alongside.
    const ProtectedListCheck check = check_protected_words(c.lines);
    EXPECT_EQ(check.problem, c.problem) << c.what;
    EXPECT_EQ(check.line, c.line) << c.what;
    EXPECT_EQ(check.words.size(), c.words) << c.what;
    // What the check keeps is what normalising keeps.
    EXPECT_EQ(check.words, normalize_protected_words(c.lines)) << c.what;
    // A list cut to the limit may be kept; one with a term too long may not.
    EXPECT_EQ(is_valid_protected_list(check.words), c.problem != ProtectedListProblem::TooLong) << c.what;
  }
}

// Every restored occurrence really stands in the mended text, for texts the service
// changed in many ways at once.
TEST(RestoreProtected, EveryProtectedTextStandsInTheMendedText) {
  // One original holding names, a multi-character term, a date, figures and an address. The result
  // paraphrases or drops nearly all of them at once, so restoration has to handle many losses in
  // one pass.
  const std::u16string original =
      u"张伟在2024年3月创办了星河科技，公司去年营收1,200万元，增长12.5%。"
      u"李娜负责研发，她说星河科技的目标是服务更多用户。详情见 https://example.com。";
  const std::u16string result =
      u"2024年三月，张先生创立了一家公司，去年收入一千二百万元，提升了百分之十二点五。"
      u"研发由她负责，她表示公司希望服务更多的用户。详见官网。";
  const std::vector<std::u16string> terms{u"张伟", u"李娜", u"星河科技"};
  // Called with default options, so the expected spans come from find_protected with defaults too.
  const ProtectedResult r = restore_protected(original, result, terms);
  EXPECT_GT(r.restored, 0u);
  const std::vector<ProtectedSpan> wanted = find_protected(original, terms);
  // Every protected occurrence of the original must be marked once in the mended text, however
  // many the service dropped.
  EXPECT_EQ(r.spans.size(), wanted.size()) << utf8(texts_of(r.text, r.spans)) << " in " << utf8(r.text);
  for (const std::u16string& t : texts_of(original, wanted)) {
    EXPECT_NE(r.text.find(t), std::u16string::npos) << utf8(t) << " missing from " << utf8(r.text);
  }
  // Once mended, nothing more to put back.
  const ProtectedResult again = restore_protected(original, r.text, terms);
  EXPECT_EQ(again.restored, 0u) << utf8(again.text);
  EXPECT_EQ(again.text, r.text);
}

}  // namespace
}  // namespace rd

namespace rd {
namespace {

// Rewritings made at random from the workspace article (words replaced by other
// words of it, dropped, sentences halves swapped): whatever the service did, each
// protected occurrence ends up once in the mended text, the spans say where, and
// mending the mended text again changes nothing.
TEST(RestoreProtected, HoldsForRandomRewritings) {
  // The article is found relative to the test source directory macro. Binary mode passes its bytes
  // to ICU's UTF-8 decoder without newline translation.
  std::ifstream in(std::string(RD_WORKSPACE_TEST_SOURCE_DIR) + "/../../../bench/data/workspace_article.txt",
                   std::ios::binary);
  ASSERT_TRUE(in) << "the workspace article";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // ICU decodes the UTF-8 into UTF-16. Its UChar buffer has the same width as char16_t, so the
  // reinterpret_cast copies code units as they are.
  const icu::UnicodeString article_utf16 = icu::UnicodeString::fromUTF8(bytes.str());
  std::u16string article(reinterpret_cast<const char16_t*>(article_utf16.getBuffer()),
                         static_cast<std::size_t>(article_utf16.length()));
  // The article is cut to 600 code units to keep rounds fast. The appended tail adds a date,
  // figures and an address so figure protection is exercised as well.
  article = article.substr(0, 600) + u"2024年3月，增长12.5%，共1,200户，见 https://example.com/g 。";
  std::vector<std::u16string> words;
  for (const Token& t : segment_words(article)) {
    if (t.kind == TokenKind::Word) words.push_back(article.substr(t.begin, t.length));
  }
  // Terms are the first 40 distinct words of at least two code units, so single characters that
  // occur everywhere are not protected.
  std::vector<std::u16string> terms;
  for (const std::u16string& w : words) {
    if (w.size() >= 2 && terms.size() < 40 && std::find(terms.begin(), terms.end(), w) == terms.end())
      terms.push_back(w);
  }
  // Seed 1 makes every round reproducible, so a failing round number can be rerun and inspected.
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    std::u16string result;
    for (const Token& t : segment_words(article)) {
      // For each word token: below 25 it is replaced by a random word of the article, 25 to 29
      // drops it, and otherwise it is kept. Non-word tokens such as punctuation are always copied
      // unchanged.
      const unsigned r = random() % 100;
      if (t.kind == TokenKind::Word && r < 25) {
        result += words[random() % words.size()];
      } else if (t.kind == TokenKind::Word && r < 30) {
        continue;
      } else {
        result += article.substr(t.begin, t.length);
      }
    }
    // Default options, so the figures and the address in the appended tail count as protected.
    const ProtectedResult mended = restore_protected(article, result, terms);
    const std::vector<ProtectedSpan> wanted = find_protected(article, terms);
    std::vector<std::u16string> wanted_texts = texts_of(article, wanted);
    std::vector<std::u16string> got_texts = texts_of(mended.text, mended.spans);
    // A term kept nearby stands elsewhere in the result: compare without order.
    std::sort(wanted_texts.begin(), wanted_texts.end());
    std::sort(got_texts.begin(), got_texts.end());
    ASSERT_EQ(got_texts, wanted_texts) << "round " << round << ": " << utf8(mended.text);
    // ASSERT stops the round at the first unordered or overlapping pair, keeping the failure
    // output to one message.
    for (std::size_t i = 1; i < mended.spans.size(); ++i) {
      ASSERT_LE(mended.spans[i - 1].begin + mended.spans[i - 1].length, mended.spans[i].begin) << "round " << round;
    }
    // The second pass must restore nothing, which shows the mended text already holds every
    // occurrence where restore_protected expects it.
    const ProtectedResult again = restore_protected(article, mended.text, terms);
    EXPECT_EQ(again.restored, 0u) << "round " << round << ": " << utf8(mended.text) << "\nagain: " << utf8(again.text);
  }
}

}  // namespace
}  // namespace rd
