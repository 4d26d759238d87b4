#include <gtest/gtest.h>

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

TEST(JsonWriter, OtherControlAndNonAsciiCharactersAreWrittenAsTheyAre) {
  JsonDocument doc;
  doc.Reset();
  doc.SetStringW(u"s", u"\u0001\u4e2d\U0001F600");
  EXPECT_EQ(doc.ToJsonW(u"s"), u"\"\u0001\u4e2d\U0001F600\"");
  // Through the Text form: code page 936, with "?" for what it lacks.
  EXPECT_EQ(doc.ToJson("s"), "\"\x01\xD6\xD0?\"");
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
  const char* source =
      "{\"a\":[1,2.5,-3e-2,true,false,null,\"s\\\\\\\"\"],\"b\":{\"c\":{},\"d\":[]},\"\":\"\"}";
  JsonDocument doc = parsed(source);
  EXPECT_EQ(doc.ToJson(), source);
  JsonDocument again;
  ASSERT_TRUE(again.ParseW(doc.ToJsonW()));
  EXPECT_EQ(again.ToJsonW(), doc.ToJsonW());
}

}  // namespace
}  // namespace rd
