#include "web/text_helpers.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

// Test texts are written in UTF-8 and used as code page 936.
Text gbk(std::string_view utf8) { return gbk_from_utf8(utf8); }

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
      {"ab", "a", "b", 1, ""},                       // empty between adjacent markers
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
  const Text text = "\x95\x5C" "a\\b\\";
  EXPECT_EQ(text_between(text, "\\", "\\"), "b");
}

TEST(CodePageConversions, Utf8AndCodePage936) {
  EXPECT_EQ(utf8_to_gbk("\xE4\xB8\xAD" "a"), "\xD6\xD0" "a");
  EXPECT_EQ(gbk_to_utf8("\xD6\xD0" "a"), "\xE4\xB8\xAD" "a");
  // A character that code page 936 lacks takes the default character's place.
  EXPECT_EQ(utf8_to_gbk("x\xE0\xB8\x81y"), "x?y");
  EXPECT_EQ(utf8_to_gbk("x\xF0\x9F\x98\x80y"), "x?y");
  EXPECT_EQ(utf8_to_gbk("x\xFFy"), "x?y");  // malformed UTF-8
  EXPECT_EQ(to_utf16("\xD6\xD0", CodePage::Gbk936), u"中");
  EXPECT_EQ(to_utf16("\xE4\xB8\xAD"), u"中");  // UTF-8 unless told otherwise
  EXPECT_EQ(from_utf16(u"中"), "\xD6\xD0");     // the system code page, 936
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
      {"one\r\n\r\ntwo", "one\r\ntwo"},
      {"one\r\n \t\r\n\r\ntwo", "one\r\ntwo"},
      {"\r\none\r\ntwo\r\n", "one\r\ntwo"},
      {"\r\n\r\n", ""},
      {"no line feeds", "no line feeds"},
      {"one\ntwo", "one\ntwo"},
      {gbk("中\r\n\r\n文"), gbk("中\r\n文")},
      {"", ""},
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
      {"\ra", "a"},                       // one leading CR dropped
      {R"(x\u0e01y)", "x?y"},             // decoded, but code page 936 lacks it
      {gbk("中文 text"), gbk("中文 text")},  // nothing to undo
      {gbk("it’s"), "it's"},              // the full-width quote is the quote's stand-in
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
  EXPECT_EQ(utf16_bytes_to_text({0x41, 0x00, 0x42}), "A");                 // odd byte dropped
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
      {gbk("ab你好"), 4},
      {"", 0},
      {"a\r\nb", 4},  // line breaks count
      {"\x80", 1},    // the euro sign of code page 936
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
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},   {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFB", "//77"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(base64_encode(c.text), c.expected);
  }
}

}  // namespace
}  // namespace rd
