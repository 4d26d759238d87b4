// SPDX-License-Identifier: MIT
// The pieces behind the answers: PHP-style JSON strings, form decoding, the
// synonym rewriting, title building and captcha codes.
#include <gtest/gtest.h>

#include <cctype>

#include "captcha.h"
#include "publication.h"
#include "rewriter.h"
#include "test_support.h"
#include "text_util.h"
#include "title_maker.h"

namespace demo {
namespace {

TEST(DemoJson, PhpStyleStringsArePureAsciiWithEscapedSlashes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"a/b", "\"a\\/b\""},
      {"积分", "\"\\u79ef\\u5206\""},
      {"VIP会员", "\"VIP\\u4f1a\\u5458\""},
      {"\"q\"\\", "\"\\u0022q\\u0022\\\\\""},  // quotes as \u0022, backslash doubled
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},  // above the BMP: a surrogate pair
      {"\xFF", "\"\\ufffd\""},                     // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(php_json_string(c.in), c.out) << c.in;
  EXPECT_EQ(utf8_json_string("标题\"x\"/"), "\"标题\\\"x\\\"/\"");
}

TEST(DemoForm, FieldsArePercentDecodedAndCodePage936IsRecognised) {
  FormFields f = parse_form("a=1&keys%5B%5D=%E6%89%8B+%E6%9C%BA&keys%5B%5D=&e=x%40y&flag&raw=\xCA\xD6");
  EXPECT_EQ(form_value(f, "a"), "1");
  EXPECT_EQ(form_values(f, "keys[]"), std::vector<std::string>({"手 机", ""}));
  EXPECT_EQ(form_value(f, "e"), "x@y");
  bool found = false;
  EXPECT_EQ(form_value(f, "flag", &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(form_value(f, "raw"), "手");  // code page 936 bytes CA D6
  form_value(f, "missing", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(parse_cookie_header("a=1; PHPSESSID=abc;b=2")["PHPSESSID"], "abc");
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("vipdemo123"), md5_hex("vipdemo123"));
}

TEST(DemoRewriter, SubstitutesWordsAndKeepsEverythingElse) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"我们非常重要。", "咱们十分关键。"},
      {"其实如果", "实际上假如"},
      {"越来越好，一定要看", "愈发好，务必要看"},  // three-character entries win over shorter ones
      {"Very important!\r\nGOOD idea", "Extremely crucial!\r\nFINE notion"},
      {"veryx use-case 123", "veryx utilize-case 123"},  // whole words only
      {"行1\n\n行2\t，。！？“”", "行1\n\n行2\t，。！？“”"},
      // The words the client's protected-word tests rely on being changed, beside
      // figures, dates and addresses that stay.
      {"张伟的文章很重要，2024年3月增长12.5%，见 https://a.example.com/x",
       "张伟的文稿很关键，2024年3月增长12.5%，见 https://a.example.com/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_text(c.in), c.out) << c.in;
  EXPECT_EQ(rewrite_text("现在马上开始"), rewrite_text("现在马上开始"));
  EXPECT_EQ(rewrite_cost(0), 0);
  EXPECT_EQ(rewrite_cost(1), 1);
  EXPECT_EQ(rewrite_cost(100), 1);
  EXPECT_EQ(rewrite_cost(101), 2);
  EXPECT_EQ(rewrite_cost(2000), 20);
}

TEST(DemoRewriter, KeepsCharactersItDoesNotKnowAndTheAnswerCarriesThemEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"要点• 笑😀 ©2024 ™ 한", "要点• 笑😀 ©2024 ™ 한"},
      {"我们㐀𠀀非常", "咱们㐀𠀀十分"},  // only in GB18030, beside words it replaces
      {"😀😀 very ™", "😀😀 extremely ™"},
      {"\xC3(x)", "\xC3(x)"},  // a broken sequence is copied as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_text(c.in), c.out) << c.in;
    if (!is_valid_utf8(c.in)) continue;
    const std::string escaped = php_json_string(rewrite_text(c.in));
    for (unsigned char b : escaped) EXPECT_LT(b, 0x80) << c.in;
    EXPECT_EQ(test::json_unescape(escaped.substr(1, escaped.size() - 2)), c.out) << escaped;
  }
  EXPECT_EQ(php_json_string("😀"), "\"\\ud83d\\ude00\"");
}

TEST(DemoTitles, KnownKeywordsOnlyKindOneGivesMore) {
  EXPECT_TRUE(make_titles({"", "nothing", "  "}, 1).empty());
  EXPECT_EQ(known_keywords({" 手机 ", "手机", "x", "旅游"}), std::vector<std::string>({"手机", "旅游"}));
  auto one = make_titles({"旅游"}, 1), two = make_titles({"旅游"}, 2);
  EXPECT_GT(one.size(), two.size());
  EXPECT_FALSE(two.empty());
  auto pair = make_titles({"旅游", "美食"}, 1);
  EXPECT_GT(pair.size(), 2 * one.size());
}

TEST(DemoCaptcha, CodesComeFromTheAlphabetAndCompareWithoutCase) {
  const std::string alphabet = kCaptchaAlphabet;
  for (int i = 0; i < 20; ++i) {
    std::string code = random_captcha_code();
    ASSERT_EQ(code.size(), 4u);
    for (char c : code) EXPECT_NE(alphabet.find(c), std::string::npos);
  }
  EXPECT_TRUE(captcha_matches("AB2C", "ab2c"));
  EXPECT_FALSE(captcha_matches("AB2C", "AB2"));
  EXPECT_FALSE(captcha_matches("", ""));
  EXPECT_FALSE(captcha_png("ABCD").empty());
}

// Characters a reader takes for one another: neither of a pair may be drawn, in
// either letter case (answers ignore case), so no code can be misread.
TEST(DemoCaptcha, NoCodeHoldsALookAlikeCharacter) {
  const struct { const char* group; } look_alikes[] = {{"UV"}, {"O0"}, {"I1l"}, {"S5"}};
  const std::string alphabet = kCaptchaAlphabet;
  for (const auto& set : look_alikes) {
    for (const char* c = set.group; *c; ++c) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      EXPECT_EQ(alphabet.find(upper), std::string::npos) << upper << " of " << set.group;
      EXPECT_EQ(alphabet.find(lower), std::string::npos) << lower << " of " << set.group;
    }
  }
  std::string drawn;
  for (int i = 0; i < 2000; ++i) drawn += random_captcha_code();
  EXPECT_EQ(drawn.find_first_of("UVO0I1lS5uvois"), std::string::npos);
  // Every character left still turns up, so the codes keep their variety.
  for (char c : alphabet) EXPECT_NE(drawn.find(c), std::string::npos) << c;
}

TEST(DemoPublication, DownloadNamesStayPlainPathSegments) {
  EXPECT_EQ(download_name("2.4"), "rewrite-desk-2.4");
  EXPECT_EQ(download_name(" 2.3"), "rewrite-desk-2.3");
  EXPECT_EQ(download_name("../x/"), "rewrite-desk-..x");
  EXPECT_EQ(download_name(".."), "rewrite-desk-update");
  EXPECT_EQ(download_name(""), "rewrite-desk-update");
}

}  // namespace
}  // namespace demo
