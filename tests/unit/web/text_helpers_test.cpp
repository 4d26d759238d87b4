// SPDX-License-Identifier: MIT
#include "web/text_helpers.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

// Test texts are written in UTF-8 and used as code page 936.
Text gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

TEST(TextBetween, CutsBetweenMarkers) {
  struct Case {
    std::string text, left, right;
    long start;
    std::string expected;
  };
  const Case cases[] = {
      {"var basecrsfcode:'abc';", "basecrsfcode:'", "'", 1, "abc"},
      {"basecrsfcode:'abc", "basecrsfcode:'", "'", 1, ""},  // no right marker after the left one
      {"'abc'", "basecrsfcode:'", "'", 1, ""},              // no left marker
      {"{\"code\":0,\"html\":\"rewritten\"}", "\"html\":\"", "\"}", 1, "rewritten"},
      {"<a>1</a><a>2</a>", "<a>", "</a>", 2, "2"},  // left searched from `start`
      {"ab", "a", "b", 1, ""},                      // empty between adjacent markers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_between(c.text, c.left, c.right, c.start), c.expected);
  }
}

TEST(TextBetween, QuotePlaceholderStandsForADoubleQuote) {
  const Text quote = gbk("#引号");
  EXPECT_EQ(text_between("x=\"val\";", quote, quote), "val");
  EXPECT_EQ(text_between("{\"text\":\"abc\"}", quote + "text" + quote + ":" + quote, quote + "}"), "abc");
  // Only the exact placeholder is replaced: "#引" alone is searched for as it is.
  EXPECT_EQ(text_between(gbk("a#引b\"c"), gbk("#引"), "\""), "b");
}

TEST(TextBetween, MarkersMatchWholeDoubleByteCharacters) {
  // 0x5C is the second byte of this character: no backslash marker may start there.
  const Text text =
      "\x95\x5C"
      "a\\b\\";
  EXPECT_EQ(text_between(text, "\\", "\\"), "b");
}

TEST(CodePageConversions, Utf8AndCodePage936) {
  EXPECT_EQ(utf8_to_gbk("\xE4\xB8\xAD"
                        "a"),
            "\xD6\xD0"
            "a");
  EXPECT_EQ(gbk_to_utf8("\xD6\xD0"
                        "a"),
            "\xE4\xB8\xAD"
            "a");
  // A character that code page 936 lacks takes the default character's place.
  EXPECT_EQ(utf8_to_gbk("x\xE0\xB8\x81y"), "x?y");
  EXPECT_EQ(utf8_to_gbk("x\xF0\x9F\x98\x80y"), "x?y");
  EXPECT_EQ(utf8_to_gbk("x\xFFy"), "x?y");  // malformed UTF-8
  EXPECT_EQ(to_utf16("\xD6\xD0", CodePage::Gbk936), u"中");
  EXPECT_EQ(to_utf16("\xE4\xB8\xAD"), u"中");  // UTF-8 unless told otherwise
  EXPECT_EQ(from_utf16(u"中"), "\xD6\xD0");    // the system code page, 936
  // The buffer ends at its first zero unit.
  EXPECT_EQ(from_utf16(WideText(u"ab\0cd", 5), CodePage::Utf8), "ab");
}

TEST(JsonValueOf, ReadsFlattenedKeyValuePairs) {
  struct Case {
    std::string text, key, expected;
  };
  const Case cases[] = {
      {R"({"code":0,"msg":"ok"})", "code", "0"},
      {R"({"code":0,"msg":"ok"})", "msg", "ok"},
      {R"({"data":{"name":x,y}})", "name", "x"},   // nesting flattened, value ends at a comma
      {R"({"vercode":1,"code":2})", "code", "1"},  // key matched as a substring, first piece wins
      {R"("code":0)", "code", ""},                 // no braces
      {R"(}{"code":0)", "code", ""},               // last "}" before the first "{"
      {R"({"code":0})", "msg", ""},
      {R"({"msg":"\u4f60\/"})", "msg", R"(\u4f60\/)"},  // escapes left for unescape_text
      {R"({"ok":true,"v":null})", "v", "null"},
      {R"(junk {"a":{"b":1}} tail)", "b", "1"},
      {"{\"msg\":\"a\r\n\r\nb\"}", "msg", "a\r\nb"},  // blank lines stripped
      {R"({"url":"http://x"})", "url", "http://x"},   // only the first colon after the key counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.key);
    EXPECT_EQ(json_value_of(c.text, c.key), c.expected);
  }
}

TEST(OuterBetween, FirstLeftToLastRight) {
  EXPECT_EQ(outer_between("a{b}c}d", "{", "}"), "b}c");
  EXPECT_EQ(outer_between("}x{", "{", "}"), "");
  EXPECT_EQ(outer_between("<<a>>", "<<", ">>"), "a");
  EXPECT_EQ(outer_between("abc", "{", "}"), "");
}

TEST(StripBlankLines, RemovesEmptyLinesAndOuterLineBreaks) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"one\r\n\r\ntwo", "one\r\ntwo"},       {"one\r\n \t\r\n\r\ntwo", "one\r\ntwo"},
      {"\r\none\r\ntwo\r\n", "one\r\ntwo"},   {"\r\n\r\n", ""},
      {"no line feeds", "no line feeds"},     {"one\ntwo", "one\ntwo"},
      {gbk("中\r\n\r\n文"), gbk("中\r\n文")}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(strip_blank_lines(c.text), c.expected);
  }
}

TEST(UnescapeText, UndoesEscapes) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {R"(\u4f60\u597d)", gbk("你好")},
      {R"(a\/b)", "a/b"},
      {"it's", "it's"},
      {"x%41", "xA"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},  // CR LF pairs survive
      {"\\u4f60\r\n\\u597D", gbk("你\r\n好")},
      {R"(say \"hi\" \\ ok)", R"(say "hi" \ ok)"},
      {R"(line\nnext)", "line\nnext"},
      {"\ra", "a"},                          // one leading CR dropped
      {R"(x\u0e01y)", "x?y"},                // decoded, but code page 936 lacks it
      {gbk("中文 text"), gbk("中文 text")},  // nothing to undo
      {gbk("it’s"), "it's"},                 // the full-width quote is the quote's stand-in
      {"50%", "50%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(unescape_text(c.text), c.expected);
  }
}

TEST(UnescapeText, FailingScriptFallsBackToReadingTheBytesAsUtf16) {
  // A lone line feed cannot stand in the script's string literal. The fallback reads
  // the bytes "-N" as the UTF-16 unit 4E2D (中); the odd last byte is dropped.
  EXPECT_EQ(unescape_text("-N\n"), gbk("中"));
  // A trailing backslash escapes the literal's closing quote.
  EXPECT_EQ(unescape_text("-NA\\"), gbk("中屁"));  // units 4E2D 5C41
}

TEST(Utf16BytesToText, ReadsLittleEndianUnits) {
  EXPECT_EQ(utf16_bytes_to_text({0x2D, 0x4E, 0x41, 0x00}), gbk("中A"));
  EXPECT_EQ(utf16_bytes_to_text({0x41, 0x00, 0x42}), "A");                    // odd byte dropped
  EXPECT_EQ(utf16_bytes_to_text({0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), "A");  // ends at a zero unit
  EXPECT_EQ(utf16_bytes_to_text({0x01, 0x0E}), "?");
  EXPECT_EQ(utf16_bytes_to_text({}), "");
}

TEST(CharCount, CountsUtf16Units) {
  struct Case {
    std::string text;
    long expected;
  };
  const Case cases[] = {
      {gbk("ab你好"), 4}, {"", 0}, {"a\r\nb", 4},  // line breaks count
      {"\x80", 1},                                 // the euro sign of code page 936
      {gbk("，。！"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(char_count(c.text), c.expected);
  }
  Text long_text;
  for (int i = 0; i < 1000; ++i) long_text += gbk("字") + "a";
  EXPECT_EQ(char_count(long_text), 2000);
}

TEST(ShiftTextBytes, ShiftsAndShiftsBack) {
  EXPECT_EQ(shift_text_bytes("abc", 1, 1), "bcd");
  EXPECT_EQ(shift_text_bytes("bcd", 1, 0), "abc");
  EXPECT_EQ(shift_text_bytes("bcd", 1, 7), "abc");  // any mode but 1 subtracts
  EXPECT_EQ(shift_text_bytes("\xFE", 3, 1), "\x01");
  EXPECT_EQ(shift_text_bytes("\x01", 3, 0), "\xFE");
  // The result ends at the first byte that became zero.
  EXPECT_EQ(shift_text_bytes("a\xF9z", 7, 1), "h");
  EXPECT_EQ(shift_text_bytes("a\x07z", 7, 0), "Z");

  Text every_byte;
  for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  for (int offset : {1, 77, 255}) {
    SCOPED_TRACE(offset);
    // Bytes that would become zero on the way in are left out.
    Text safe;
    for (char c : every_byte)
      if ((static_cast<unsigned char>(c) + offset) % 256 != 0) safe.push_back(c);
    const Text scrambled = shift_text_bytes(safe, offset, 1);
    EXPECT_EQ(scrambled.size(), safe.size());
    EXPECT_NE(scrambled, safe);
    EXPECT_EQ(shift_text_bytes(scrambled, offset, 0), safe);
  }
}

TEST(EncodeFormValue, PercentEncodesUtf8) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {gbk("a b/中"), "a%20b%2F%E4%B8%AD"},
      {"user_1+x@mail.example.com", "user%5F1%2Bx%40mail.example.com"},
      {"AZaz09-.", "AZaz09-."},
      {"~*'()!", "%7E%2A%27%28%29%21"},
      {"a\r\nb&c=d", "a%0D%0Ab%26c%3Dd"},
      {"\x80", "%E2%82%AC"},  // euro sign
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(encode_form_value(c.text), c.expected);
  }
}

TEST(Base64Encode, StandardAlphabetWithPadding) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFB", "//77"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(base64_encode(c.text), c.expected);
  }
}

// --- The UTF-8 readers and the UTF-16 unescape: user text keeps every character ---

namespace utf8_path {

TEST(EncodeFormValueUtf8, EncodesTheBytesAsTheyAre) {
  struct Case {
    std::string utf8, expected;
  };
  const Case cases[] = {
      // The text of the report: every character the code page lacks used to go as %3F.
      {"要点• 笑😀 ©2024 ™ 한",
       "%E8%A6%81%E7%82%B9%E2%80%A2%20%E7%AC%91%F0%9F%98%80%20%C2%A92024%20%E2%84%A2%20%ED%95%9C"},
      {"㐀𠀀", "%E3%90%80%F0%A0%80%80"},  // only in GB18030: CJK extension A and B
      {"a b/中", "a%20b%2F%E4%B8%AD"},
      {"AZaz09-.", "AZaz09-."},
      {"_~+&=%", "%5F%7E%2B%26%3D%25"},
      {"a\r\nb", "a%0D%0Ab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_form_value_utf8(c.utf8), c.expected) << c.utf8;
  // What code page 936 did to the report's text: every character it lacks became "?".
  EXPECT_NE(encode_form_value(gbk("要点• 笑😀 ©2024 ™ 한")).find("%3F"), std::string::npos);
}

TEST(EncodeFormValueUtf8, CodePage936TextGoesOutAsBefore) {
  // Texts typed into a widget reach the encoder as UTF-8 now; for every text code
  // page 936 can hold, the bytes on the wire are those of the code page 936 path.
  const std::string texts[] = {"我们发现这个方法非常重要。",
                               "€ 100% ，。！“”‘’—…",
                               "user_1+x@mail.example.com",
                               "全角　空格",
                               "àáü ΑΩ АЯ ①⑩",
                               "第一行\r\n第二行"};
  for (const std::string& utf8 : texts) {
    const Text cp936 = gbk(utf8);
    ASSERT_EQ(gbk_to_utf8(cp936), utf8) << "not a code page 936 text: " << utf8;
    EXPECT_EQ(encode_form_value_utf8(utf8), encode_form_value(cp936)) << utf8;
  }
}

TEST(TextBetweenUtf8, CutsAUtf8AnswerByteByByte) {
  struct Case {
    std::string text, left, right, expected;
  };
  const Case cases[] = {
      {"{\"code\":0,\"html\":\"rewritten\"}", "\"html\":\"", "\"}", "rewritten"},
      // Read as code page 936, the last byte of 中 and the quote after it pair up and
      // the end marker is never found.
      {"{\"code\":0,\"html\":\"中\"}", "\"html\":\"", "\"}", "中"},
      {"{\"text\":\"😀한\"}", "#引号text#引号:#引号", "#引号}", "😀한"},
      {"var basecrsfcode:'abc';", "basecrsfcode:'", "'", "abc"},
      {"basecrsfcode:'abc", "basecrsfcode:'", "'", ""},
      {"'abc'", "basecrsfcode:'", "'", ""},
      {"ab", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_between_utf8(c.text, c.left, c.right), c.expected) << c.text;
  EXPECT_EQ(text_between(Text("{\"html\":\"中\"}"), "\"html\":\"", "\"}"), "");  // the fault above
}

TEST(JsonValueOfUtf8, GivesWhatTheCodePage936ReaderGivesOnAsciiAnswers) {
  // The byte-wise reader (and its hand-made blank-line pattern) against the original
  // on the same answers, blank lines and white space of every kind included.
  const std::pair<std::string, std::string> answers[] = {
      {R"({"code":0,"msg":"ok"})", "code"},
      {R"({"code":0,"msg":"ok"})", "msg"},
      {R"({"data":{"name":x,y}})", "name"},
      {R"({"vercode":1,"code":2})", "code"},
      {R"("code":0)", "code"},
      {R"(}{"code":0)", "code"},
      {R"({"code":0})", "msg"},
      {R"({"msg":"\u4f60\/"})", "msg"},
      {R"(junk {"a":{"b":1}} tail)", "b"},
      {"{\"msg\":\"a\r\n\r\nb\"}", "msg"},
      {"{\"msg\":\"\r\na\n \t\r\n\rb\r\n\"}", "msg"},
      {"{\"msg\":\"a\n\x0B\x0C\rb\nc\rd\n\n\"}", "msg"},
      {"{\"msg\":\"a\n x\rb\"}", "msg"},
      {"{\"msg\":\"\r\n\r\n\"}", "msg"},
      {R"({"url":"http://x","":1})", ""},
      {"", "code"},
  };
  for (const auto& [text, key] : answers)
    EXPECT_EQ(json_value_of_utf8(text, key), json_value_of(text, key)) << testing::PrintToString(text) << " / " << key;
}

TEST(JsonValueOfUtf8, KeepsUtf8Values) {
  struct Case {
    std::string text, key, expected;
  };
  const Case cases[] = {
      {"{\"msg\":\"中\"}", "msg", "中"},  // the code page 936 reader keeps a stray quote here
      {"{\"code\":1,\"msg\":\"😀 한 ©™•\"}", "msg", "😀 한 ©™•"},
      {"{\"levename\":\"VIP会员\",\"utime\":\"2030-01-01\"}", "utime", "2030-01-01"},
      {"{\"msg\":\"㐀\r\n\r\n𠀀\"}", "msg", "㐀\r\n𠀀"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_of_utf8(c.text, c.key), c.expected) << c.text;
  EXPECT_NE(json_value_of(Text("{\"msg\":\"中\"}"), "msg"), "中");  // the fault above
}

TEST(UnescapeToUtf16, UndoesTheEscapesAndKeepsEveryOtherCharacter) {
  struct Case {
    std::string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {R"(\u4f60\u597d)", u"你好"},
      {R"(\u8f6c\u6362\u6210\u529f)", u"转换成功"},
      {R"(\u2022\u00a9\u2122 \ud55c \ud83d\ude00 \u3400 \ud840\udc00)", u"•©™ 한 😀 㐀 𠀀"},
      {"•©™ 한 😀 㐀 𠀀", u"•©™ 한 😀 㐀 𠀀"},  // raw UTF-8 as it came
      {R"(a\/b)", u"a/b"},
      {R"(say \"hi\" \\ ok)", uR"(say "hi" \ ok)"},
      {R"(line\nnext\ttab)", u"line\nnext\ttab"},
      {R"(a\\u4f60)", uR"(a\u4f60)"},  // an escaped backslash, then the letters
      {"it's it’s", u"it's it’s"},
      {"x%41 100% %u4F60 %", u"x%41 100% %u4F60 %"},  // the user's percent signs stay
      {R"(\%41)", u"%41"},
      {"a\r\nb\r\n", u"a\r\nb\r\n"},
      {"\ra\nb\rc", u"\ra\nb\rc"},  // lone line breaks cannot end the literal
      {"a\u2028b\u2029c", u"a\u2028b\u2029c"},
      {"{$}", u"{$}"},
      {"ends in a backslash \\", u"ends in a backslash \\"},  // as it came
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_to_utf16(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(UnescapeToUtf16, AgreesWithUnescapeTextOnWhatCodePage936Holds) {
  const std::string texts[] = {R"(\u4f60\u597d)",
                               R"(a\/b)",
                               "it's",
                               R"(say \"hi\" \\ ok)",
                               R"(line\nnext)",
                               "a\r\nb",
                               R"(\u54b1\u4eec\u5199\u4e86\n\u7b2c\u4e8c\u884c \/ ok)",
                               "50%"};
  for (const std::string& text : texts)
    EXPECT_EQ(unescape_to_utf16(text), to_utf16(unescape_text(text), CodePage::Gbk936)) << text;
}

TEST(CharCountUtf16, CountsUnitsAsTheServiceDoes) {
  struct Case {
    std::u16string text;
    long expected;
  };
  const Case cases[] = {{u"ab你好", 4}, {u"", 0},     {u"a\r\nb", 4},
                        {u"😀", 2},      {u"𠀀㐀", 3}, {u"要点• 笑😀 ©2024 ™ 한", 17}};
  for (const auto& c : cases) EXPECT_EQ(char_count_utf16(c.text), c.expected);
  EXPECT_EQ(char_count_utf16(u"ab你好，。"), char_count(gbk("ab你好，。")));
}

}  // namespace utf8_path

}  // namespace
}  // namespace rd
