// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "json/json_document.h"
#include "json_test_util.h"

namespace rd {
namespace {

using json::testing::parsed;

TEST(JsonWriter, PrettyLayout) {
  JsonDocument doc = parsed("{'a':1,'b':{'c':[{'d':null}]}}");
  EXPECT_EQ(doc.ToJson(), "{\"a\":1,\"b\":{\"c\":[{\"d\":null}]}}");
  EXPECT_EQ(doc.ToJson("", true),
            "{\r\n"
            "\t\"a\":1,\r\n"
            "\t\"b\":{\r\n"
            "\t\t\"c\":[{\r\n"
            "\t\t\t\t\"d\":null\r\n"
            "\t\t\t}]\r\n"
            "\t}\r\n"
            "}");
}

TEST(JsonWriter, Forms) {
  struct Case {
    const char* source;
    const char* path;
    bool pretty;
    bool escape;
    const char* expected;
  } cases[] = {
      {"{}", "", false, true, "{}"},
      {"{}", "", true, true, "{\r\n}"},
      {"[]", "", true, true, "[]"},
      {"[1,[2,{}],[]]", "", true, true, "[1,[2,{\r\n\t\t}],[]]"},
      {"{'s':'x'}", "s", false, true, "\"x\""},
      {"{'i':12}", "i", false, true, "12"},
      {"{'n':null}", "n", false, true, "null"},
      {"[1.50, 1e3, -0]", "", false, true, "[1.50,1e3,-0]"},
      {"{'k':abc}", "", false, true, "{\"k\":abc}"},
      {"['a/\"\\n\\\\b']", "", false, true, "[\"a\\/\\\"\\n\\\\b\"]"},
      {"['a/\"\\n\\\\b']", "", false, false, "[\"a/\"\n\\b\"]"},
      {"{'a/b':1}", "", false, true, "{\"a\\/b\":1}"},
      {"['\\b\\f\\r\\t']", "", false, true, "[\"\\b\\f\\r\\t\"]"},
      {"{'a':1}", "missing", false, true, ""},
  };
  for (const auto& c : cases) {
    JsonDocument doc = parsed(c.source);
    EXPECT_EQ(doc.ToJson(c.path, c.pretty, c.escape), c.expected) << c.source;
  }
}

// A document made or parsed with the default settings writes the control units
// without a short escape as they are: its reader (default settings) takes \u00XX
// for six characters. A document that decodes \u escapes writes them as \u00XX.
// Either way the text reads back, with the document's own settings, as the same
// value. The five with a short form always use it; DEL and non-ASCII stay.
TEST(JsonWriter, ControlUnitsReadBackAsTheSameValue) {
  struct Case {
    std::u16string text;
    std::u16string plain;     // written by a document with default settings
    std::u16string decoding;  // written by a document that decodes \u escapes
  } cases[] = {
      {u"\u0001", u"\u0001", u"\\u0001"},
      {u"a\u001fb", u"a\u001fb", u"a\\u001fb"},
      {u"\u000b\u000e", u"\u000b\u000e", u"\\u000b\\u000e"},
      {u"\b\f\n\r\t", u"\\b\\f\\n\\r\\t", u"\\b\\f\\n\\r\\t"},
      {u"\u007f \u4e2d\U0001F600", u"\u007f \u4e2d\U0001F600", u"\u007f \u4e2d\U0001F600"},
      // Past the wide steps (8 units) and in their tails.
      {u"12345678\u0002", u"12345678\u0002", u"12345678\\u0002"},
      {u"1234567\u0003x", u"1234567\u0003x", u"1234567\\u0003x"},
  };
  for (const auto& c : cases) {
    for (const bool decode : {false, true}) {
      JsonDocument doc;
      ASSERT_TRUE(doc.Reset("{}", decode));
      ASSERT_TRUE(doc.SetStringW(u"s", c.text));
      EXPECT_EQ(doc.ToJsonW(u"s"), u"\"" + (decode ? c.decoding : c.plain) + u"\"")
          << json::testing::utf8(c.text) << " decode " << decode;
      // Unescaped output is verbatim.
      EXPECT_EQ(doc.ToJsonW(u"s", false, false), u"\"" + c.text + u"\"") << json::testing::utf8(c.text);
      JsonDocument again;
      ASSERT_TRUE(again.ParseW(doc.ToJsonW(), decode));
      EXPECT_EQ(again.GetStringW(u"s"), c.text) << json::testing::utf8(c.text) << " decode " << decode;
    }
  }
  // Member names alike.
  JsonDocument named = parsed("{'a\\u0001\\u0009':1}", true);
  EXPECT_EQ(named.ToJson(), "{\"a\\u0001\\t\":1}");
  JsonDocument plain_name;
  plain_name.Reset();
  ASSERT_TRUE(plain_name.SetIntegerW(u"a\u0001", 1));
  EXPECT_EQ(plain_name.ToJson(), "{\"a\x01\":1}");
  // Through the Text form: code page 936, with "?" for what it lacks.
  JsonDocument doc;
  doc.Reset("{}", true);
  doc.SetStringW(u"s", u"\u0001\u4e2d\U0001F600");
  EXPECT_EQ(doc.ToJson("s"), "\"\\u0001\xD6\xD0?\"");
}

// Every control unit, written and read back with the default settings on both
// sides, is the value it was.
TEST(JsonWriter, DefaultSettingsRoundTripEveryControlUnit) {
  std::u16string all;
  for (char16_t unit = 1; unit < 0x20; ++unit) all += unit;
  JsonDocument doc;
  doc.Reset();
  ASSERT_TRUE(doc.SetStringW(u"s", all));
  ASSERT_TRUE(doc.SetIntegerW(std::u16string(u"k") + all, 7));
  JsonDocument again;
  again.Reset();
  ASSERT_TRUE(again.ParseW(doc.ToJsonW()));
  EXPECT_EQ(again.GetStringW(u"s"), all);
  std::vector<WideText> names;
  ASSERT_EQ(again.GetMemberNamesW(u"", names), 2);
  EXPECT_EQ(names[1], std::u16string(u"k") + all);
}

TEST(JsonWriter, LongTextsOfControlUnitsGrowTheOutput) {
  // Six output units for each input unit: the buffer grows while the string is
  // being written, and what follows it still fits.
  for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{5000}}) {
    JsonDocument doc;
    doc.Reset("{}", true);
    const std::u16string text(n, u'\u0010');
    ASSERT_TRUE(doc.SetStringW(u"s", text));
    ASSERT_TRUE(doc.SetStringW(u"t", std::u16string(n, u'x')));
    const WideText out = doc.ToJsonW();
    std::u16string expected = u"{\"s\":\"";
    for (std::size_t k = 0; k < n; ++k) expected += u"\\u0010";
    expected += u"\",\"t\":\"" + std::u16string(n, u'x') + u"\"}";
    EXPECT_EQ(out, expected) << n;
    JsonDocument again;
    ASSERT_TRUE(again.ParseW(out, true));
    EXPECT_EQ(again.GetStringW(u"s"), text) << n;
    EXPECT_EQ(again.GetStringW(u"t").size(), n);
  }
}

TEST(JsonWriter, EmptiedScalars) {
  JsonDocument doc = parsed("{'t':true,'r':1.5,'w':abc,'s':'x','z':null}");
  for (const char* path : {"t", "r", "w", "s", "z"}) doc.ClearNode(path);
  // A Logical is written from its value; numbers and raw texts have no text left.
  EXPECT_EQ(doc.ToJson(), "{\"t\":false,\"r\":,\"w\":,\"s\":\"\",\"z\":null}");
  EXPECT_EQ(doc.GetKind("r"), JsonKind::Real);
  EXPECT_EQ(doc.GetValueText("z"), "");
}

TEST(JsonWriter, RoundTripOfCompactOutput) {
  const char* source = "{\"a\":[1,2.5,-3e-2,true,false,null,\"s\\\\\\\"\"],\"b\":{\"c\":{},\"d\":[]},\"\":\"\"}";
  JsonDocument doc = parsed(source);
  EXPECT_EQ(doc.ToJson(), source);
  JsonDocument again;
  ASSERT_TRUE(again.ParseW(doc.ToJsonW()));
  EXPECT_EQ(again.ToJsonW(), doc.ToJsonW());
}

}  // namespace
}  // namespace rd
