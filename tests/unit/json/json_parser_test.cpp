// SPDX-License-Identifier: MIT
#include "json/json_parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>

#include "json_test_util.h"

namespace rd::json {
namespace {

using testing::dump;
using testing::utf8;

struct ParseOutcome {
  std::int32_t code;
  std::string tree;
};

ParseOutcome parse_text(std::u16string_view text, bool decode = false, bool merge = false) {
  JsonNode* root = new_object(nullptr);
  const WideText owned(text);
  const std::int32_t code = merge ? parse_json_for_merge(root, owned.c_str(), owned.size(), decode)
                                  : parse_json(root, owned.c_str(), owned.size(), decode);
  ParseOutcome outcome{code, dump(root)};
  release(root);
  return outcome;
}

struct ParseCase {
  std::u16string text;
  std::int32_t code;
  std::string tree;
};

void check_cases(const std::vector<ParseCase>& cases, bool decode = false, bool merge = false) {
  for (const ParseCase& c : cases) {
    const ParseOutcome got = parse_text(c.text, decode, merge);
    EXPECT_EQ(got.code, c.code) << "text: " << utf8(c.text);
    EXPECT_EQ(got.tree, c.tree) << "text: " << utf8(c.text);
  }
}

TEST(JsonParser, StructureAndKinds) {
  check_cases({
      {u"{'Code':0,'RData':['a','b']}", 0, "{Code:I:0,RData:[S:a,S:b]}"},
      {u"{\"a\":true,\"b\":false,\"c\":null,\"d\":[]}", 0, "{a:L:true,b:L:false,c:N,d:[]}"},
      {u"{\"a\":{\"b\":{\"c\":[1,[2,[3]]]}}}", 0, "{a:{b:{c:[I:1,[I:2,[I:3]]]}}}"},
      {u"[{\"a\":1},{\"b\":2}]", 0, "[{a:I:1},{b:I:2}]"},
      {u" \r\n\t{ \"a\" : 1 ,\n \"b\" : [ 1 , 2 ] }\n", 0, "{a:I:1,b:[I:1,I:2]}"},
      // Quotes of either kind; the other kind inside is an ordinary character.
      {u"{\"a\":\"it's\"}", 0, "{a:S:it's}"},
      {u"{'a':'say \"hi\"'}", 0, "{a:S:say \"hi\"}"},
      // Unquoted names and values.
      {u"{ a b : 1 }", 0, "{a b:I:1}"},
      {u"{a:hello world}", 0, "{a:R:hello world}"},
      {u"[NULL,True,12abc]", 0, "[R:NULL,R:True,R:12abc]"},
      // Junk after a quoted value is passed over; a value needs a colon.
      {u"{'a':'x' junk, 'b':2}", 0, "{a:S:x,b:I:2}"},
      {u"{'a' 1}", 0, "{}"},
      // Later quoted parts of a value win.
      {u"[\"a\" \"b\"]", 0, "[S:b]"},
      // A repeated name replaces the member in place.
      {u"{'a':1,'b':2,'a':3}", 0, "{a:I:3,b:I:2}"},
      // Empty elements are skipped except right before ']'.
      {u"[1,,2]", 0, "[I:1,I:2]"},
      {u"[ ]", 0, "[]"},
      {u"[]", 0, "[]"},
      {u"{}", 0, "{}"},
      {u"{'a':{}}", 0, "{a:{}}"},
      {u"{'':[]}", 0, "{:[]}"},
      {u"{'':1}", 0, "{:I:1}"},
      // Text after the last closing bracket is ignored; a second object adds to the first.
      {u"{'a':1} xyz", 0, "{a:I:1}"},
      {u"{'a':1}{'b':2}", 0, "{a:I:1,b:I:2}"},
      // Closing brackets are not matched against the open container.
      {u"[1,2}", 0, "{:I:2}"},
  });
}

TEST(JsonParser, ErrorCodes) {
  check_cases({
      {u"[1,]", kParseEmptyElement, "[]"},
      {u"[,]", kParseEmptyElement, "[]"},
      {u"[1, \t]", kParseEmptyElement, "[]"},
      {u"[1:2]", kParseMissingName, "[]"},
      {u"[1}", kParseMissingName, "[]"},
      // '}' closes the inner array as an object; the outer one stays open.
      {u"{'a':[1,2}", kParseUnbalanced, "{}"},
      {u"{'':{}}", kParseMissingName, "{}"},
      {u"{'a':1,{}}", kParseMissingName, "{}"},
      {u"[1,2:3]", kParseColonInArray, "[]"},
      {u"{'a':1", kParseUnbalanced, "{}"},
      {u"[[1]", kParseUnbalanced, "[]"},
      {u",1", kParseUnbalanced, "{}"},
      {u"{'a':1},", kParseUnbalanced, "{}"},
      {u":1", kParseMissingName, "{}"},
  });
}

TEST(JsonParser, TopLevelTextsAndScalars) {
  check_cases({
      // A quoted top-level text is taken verbatim, up to its closing quote.
      {u"\"x\\\"y\"", 0, "S:x\\\"y"},
      {u"'a\\nb' and more", 0, "S:a\\nb"},
      {u"'x", 0, "R:'x"},
      {u"  42 ", 0, "I:42"},
      {u"+5", 0, "I:5"},
      {u"1.5e2", 0, "F:150"},
      {u"1.50", 0, "F:1.5"},
      {u"-.5", 0, "F:-0.5"},
      {u"abc", 0, "R:abc"},
      {u"NULL", 0, "R:NULL"},
      {u" null ", 0, "N"},
      {u"true", 0, "L:true"},
      {u"false", 0, "L:false"},
      {u"   ", 0, "R:"},
      // The last pop found no container, so the whole text is a scalar.
      {u"{}]", 0, "R:{}]"},
      {u"[1]]", 0, "R:[1]]"},
      // A container closed earlier is replaced by a later top-level text.
      {u"{'a':1} 'x'", 0, "S:x"},
  });
}

TEST(JsonParser, EmptyTextLeavesTheRootAlone) {
  JsonNode* root = new_object(nullptr);
  JsonNode* child = new_integer(root, 7);
  ASSERT_TRUE(put_member(root, u"a", child));
  EXPECT_EQ(parse_json(root, u"", 0, false), 0);
  EXPECT_EQ(dump(root), "{a:I:7}");
  EXPECT_EQ(parse_json(nullptr, u"x", 1, false), kParseNoInput);
  EXPECT_EQ(parse_json(root, nullptr, 1, false), kParseNoInput);
  release(root);
}

TEST(JsonParser, RootKeepsIdentityAndTakesTheParsedKind) {
  JsonNode* root = new_array(nullptr);
  ASSERT_TRUE(append_child(root, new_integer(root, 1)));
  const WideText text = u"{'a':[true]}";
  EXPECT_EQ(parse_json(root, text.c_str(), text.size(), false), 0);
  EXPECT_EQ(dump(root), "{a:[L:true]}");
  const WideText bad = u"{'b':1";
  EXPECT_EQ(parse_json(root, bad.c_str(), bad.size(), false), kParseUnbalanced);
  EXPECT_EQ(root->kind, JsonKind::Object);  // emptied, kind kept
  EXPECT_EQ(child_count(root), 0);
  const WideText array = u"[1,2]";
  EXPECT_EQ(parse_json(root, array.c_str(), array.size(), false), 0);
  EXPECT_EQ(dump(root), "[I:1,I:2]");
  release(root);
}

TEST(JsonParser, NumbersKeepTheirSourceTextInsideContainers) {
  check_cases({
      {u"[1.50, 1e3, -.5, +5, 0, -0]", 0, "[F:1.50,F:1e3,F:-.5,I:+5,I:0,I:-0]"},
      {u"[1-2, 1 2, .]", 0, "[F:1-2,I:1 2,F:.]"},
      {u"[1.2.3, 1e2e3, 1+2-3, e5, --1]", 0, "[R:1.2.3,R:1e2e3,R:1+2-3,R:e5,F:--1]"},
      // Integers beyond 64 bits become Reals with their value.
      {u"[9223372036854775807,-9223372036854775808]", 0, "[I:9223372036854775807,I:-9223372036854775808]"},
      {u"[9223372036854775808,-9223372036854775809]", 0, "[F:9223372036854775808,F:-9223372036854775809]"},
      {u"123456789012345678901234567890", 0, "F:1.2345678901234568e+29"},
  });
  JsonDocument doc = testing::parsed("[9223372036854775808, 12.5, 1e400]");
  EXPECT_EQ(doc.GetKind("[0]"), JsonKind::Real);
  EXPECT_DOUBLE_EQ(doc.GetReal("[0]"), 9223372036854775808.0);
  EXPECT_DOUBLE_EQ(doc.GetReal("[1]"), 12.5);
  EXPECT_TRUE(std::isinf(doc.GetReal("[2]")));
}

TEST(JsonParser, EmptyMemberValuesArePassedOver) {
  check_cases({
      {u"{'a':}", 0, "{}"},
      {u"{'a':1,}", 0, "{a:I:1}"},
      {u"{'a':1, }", 0, "{a:I:1}"},
      {u"{'a':'',}", 0, "{a:S:}"},
      {u"{,}", 0, "{}"},
  });
}

TEST(JsonParser, UnescapingOfValuesAndNames) {
  check_cases({
      {u"['\\u4e2d']", 0, "[S:\\u4e2d]"},
      {u"['a\\\\u0041']", 0, "[S:a\\u0041]"},
      {u"['\\\"\\\\\\/\\b\\t\\n\\r\\f']", 0, "[S:\"\\/\b\t\n\r\f]"},
      {u"['\\'x\\q']", 0, "[S:\\'x\\q]"},
      {u"{'a\\tb':1}", 0, "{a\tb:I:1}"},
      {u"{' spaced ':1}", 0, "{spaced:I:1}"},
  });
  check_cases(
      {
          {u"['\\u4e2d']", 0, "[S:\u4e2d]"},
          {u"['\\u4E2D\\u0041']", 0, "[S:\u4e2dA]"},
          {u"['a\\\\u0041']", 0, "[S:a\\u0041]"},
          {u"{'\\u0041':1}", 0, "{A:I:1}"},
          // Without four hexadecimal digits the sequence stays as it is.
          {u"['\\u12', '\\u12G4', '\\u']", 0, "[S:\\u12,S:\\u12G4,S:\\u]"},
          // A decoded zero unit ends the text.
          {u"['ab\\u0000cd']", 0, "[S:ab]"},
          // A surrogate pair arrives as its two units.
          {u"['\\ud83d\\ude00']", 0, "[S:\U0001F600]"},
      },
      /*decode=*/true);
}

TEST(JsonParser, ValueStartMovedByALaterColonStaysInsideTheText) {
  check_cases({
      {u"{'a':'xyz':}", 0, "{a:S:}}"},
      {u"{'a':'x':'y'}", 0, "{a:S:y}"},
  });
}

TEST(JsonParser, MergeParserRules) {
  check_cases(
      {
          {u"{'a':1,'b':{'c':[1,2]}}", 0, "{a:I:1,b:{c:[I:1,I:2]}}"},
          {u"[1,2]", 0, "[I:1,I:2]"},
          // No container opened: nothing read, success.
          {u"abc", 0, "{}"},
          {u"", 0, "{}"},
          {u"'x'", kParseUnbalanced, "{}"},
          {u"a:1", kParseUnbalanced, "{}"},
          {u"1,2", kParseUnbalanced, "{}"},
          {u"[1:2]", kParseColonInArray, "[]"},
          // Nested names are not trimmed; an empty name is accepted for '{'.
          {u"{' x ':{}}", 0, "{ x :{}}"},
          {u"{'':{}}", 0, "{:{}}"},
          // Names must be quoted inside nested objects.
          {u"{'a':{b:1}}", kParseMissingName, "{}"},
      },
      false, /*merge=*/true);
}

TEST(JsonParser, DeepNestingNeedsNoRecursion) {
  const int depth = 200000;
  WideText text(static_cast<std::size_t>(depth), u'[');
  text += u"1";
  text.append(static_cast<std::size_t>(depth), u']');
  JsonDocument doc;
  ASSERT_TRUE(doc.ParseW(text));
  EXPECT_EQ(doc.ToJsonW(), text);
  JsonDocument copy = doc.CopyNode();
  EXPECT_EQ(copy.GetCount(), 1);
  doc.ReleaseRoot();
  copy.ReleaseRoot();  // freeing the deep tree must not recurse either
}

TEST(JsonParser, NumbersAreCorrectlyRounded) {
  // Every route a number can take (short exact, long mantissas, long digit runs,
  // large exponents) must give the nearest double, as std::from_chars does.
  std::mt19937_64 random(20240611);
  std::string text = "[";
  std::vector<std::string> spelled;
  for (int k = 0; k < 4000; ++k) {
    const int digits = 1 + static_cast<int>(random() % 24);
    std::string number = (random() & 1) ? "-" : "";
    for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + random() % 10);
    const int point = static_cast<int>(random() % (digits + 1));
    if (point < digits) number.insert(number.size() - static_cast<std::size_t>(point), ".");
    if (number.back() == '.') number += '0';
    if (number[0] == '.' || (number[0] == '-' && number[1] == '.')) number.insert(number.find('.'), "0");
    if (random() % 3 == 0) number += "e" + std::to_string(static_cast<int>(random() % 80) - 40);
    if (number.find_first_of(".e") == std::string::npos) number += ".5";
    spelled.push_back(number);
    text += (k ? "," : "") + number;
  }
  text += "]";
  JsonDocument doc = testing::parsed(text);
  ASSERT_EQ(doc.GetCount(), static_cast<std::int32_t>(spelled.size()));
  for (std::size_t k = 0; k < spelled.size(); ++k) {
    double expected = 0;
    std::from_chars(spelled[k].data(), spelled[k].data() + spelled[k].size(), expected);
    const std::string path = "[" + std::to_string(k) + "]";
    ASSERT_EQ(doc.GetKind(path), JsonKind::Real) << spelled[k];
    EXPECT_EQ(doc.GetReal(path), expected) << spelled[k];
  }
}

TEST(JsonParser, LargeExponentsAreRead) {
  // Found by the fuzz target's comparison: exact values near the top of the range.
  const char* cases[] = {"0e308", "1e307", "1e308", "1.7976931348623157e308", "9e307", "-0.5e-320"};
  for (const char* number : cases) {
    JsonDocument doc = testing::parsed(std::string("[") + number + "]");
    double expected = 0;
    std::from_chars(number, number + std::strlen(number), expected);
    EXPECT_EQ(doc.GetReal("[0]"), expected) << number;
    EXPECT_EQ(doc.GetValueText("[0]"), number);
  }
  EXPECT_TRUE(std::isinf(testing::parsed("[18e307]").GetReal("[0]")));  // beyond the largest double
}

TEST(JsonParser, TextEndsAtItsFirstZeroUnit) {
  JsonDocument doc;
  EXPECT_TRUE(doc.ParseW(WideText(u"[1,2]\0{'junk'", 14)));
  EXPECT_EQ(dump(doc), "[I:1,I:2]");
  EXPECT_TRUE(doc.ParseW(WideText(u" 7\0 8", 5)));
  EXPECT_EQ(dump(doc), "I:7");
  EXPECT_TRUE(doc.ParseW(WideText(u"\0[1]", 4)));  // empty: the root stays as it was
  EXPECT_EQ(dump(doc), "I:7");
}

TEST(JsonParser, StrictRouteBuildsWhatTheScanBuilds) {
  // parse_json reads plain JSON by a strict route and hands everything else to the
  // lenient scan: for every text both must give the same code, tree and root kind,
  // whether the route takes the text or gives up half-way.
  const std::u16string texts[] = {
      u"{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"x\"},\"e\":[]}",
      u" \t\r\n{ \"a\" : 1 ,\n  \"b\" : [ 1 , 2 ] , \"c\" : { } }\r\n ",
      u"{\" a \":1,\"\\tb\\n\":2}",
      u"{\"\":[1]}",
      u"{\"\":{}}",
      u"{\" \":{}}",
      u"{\"a\":1,\"b\":2,\"a\":3}",
      u"{\"a\\\"b\":\"c\\\\d\",\"e\\u0041\":\"\\u4e2d\\/\\n\"}",
      u"{\"a\":\"x\\'y\",\"b\":\"it's\"}",
      u"[\"a'b\", \"c\\\\\", \"\\\\\"]",
      u"[1.50,-0,1e3,-2.5E-3,0.1,123456789012345678]",
      u"[12345678901234567890]",
      u"[1.0e400]",
      u"[-]",
      u"[1.5e]",
      u"[01]",
      u"[1 2]",
      u"[1,]",
      u"[,]",
      u"[ ]",
      u"[[],[[]],{},[{}]]",
      u"{\"a\":1}{\"b\":2}",
      u"{\"a\":1} xyz",
      u"{}]",
      u"[truex]",
      u"[true ,false , null]",
      u"{\"a\":nul}",
      u"{\"a\" 1}",
      u"{\"a\":}",
      u"{\"a\":1,}",
      u"{'a':1}",
      u"{\"a\":'x'}",
      u"[\"a\\u0000b\"]",
      u"{\"a\":[1,{\"b\":[]}],\"c\":\"d\"}",
      u"{\"a\":[1}",
      u"[{\"a\":1]",
      u"{\"a\":1",
      u"[\"open",
      u"\"x\"",
      u"42",
      u"\ufeff{\"a\":1}",
      u"{\"long name past eight units\":\"and a value with an escape at its end\\\"\"}",
      u"{\"k\":\"\u4e2d\u6587\",\"n\":-1.5e+300}",
      u"{\"a\":1}\n\n",
      u"[1]x",
      u"  ",
  };
  for (const std::u16string& text : texts) {
    for (const bool decode : {false, true}) {
      for (const bool array_root : {false, true}) {
        JsonNode* strict = array_root ? new_array(nullptr) : new_object(nullptr);
        JsonNode* scan = array_root ? new_array(nullptr) : new_object(nullptr);
        const std::int32_t strict_code = parse_json(strict, text.c_str(), text.size(), decode);
        const std::int32_t scan_code = parse_json_scan_only(scan, text.c_str(), text.size(), decode);
        EXPECT_EQ(strict_code, scan_code) << utf8(text) << " decode " << decode;
        EXPECT_EQ(dump(strict), dump(scan)) << utf8(text) << " decode " << decode;
        EXPECT_EQ(strict->kind, scan->kind) << utf8(text) << " decode " << decode;
        release(strict);
        release(scan);
      }
    }
  }
  // A text with a zero unit inside: the text ends there.
  const std::u16string zero = std::u16string(u"[1]") + u'\0' + u"junk";
  JsonNode* strict = new_object(nullptr);
  JsonNode* scan = new_object(nullptr);
  EXPECT_EQ(parse_json(strict, zero.c_str(), zero.size(), false),
            parse_json_scan_only(scan, zero.c_str(), zero.size(), false));
  EXPECT_EQ(dump(strict), dump(scan));
  EXPECT_EQ(dump(strict), "[I:1]");
  release(strict);
  release(scan);
}

// Blank runs of every length up to 40 between tokens, of spaces alone and with a
// tab, CR or LF at each place in the run, and a control unit that is not a blank
// at the run's end: the tree is the compact text's, and a text the strict route
// must refuse gives what the lenient scan gives.
TEST(JsonParser, BlankRunsOfEveryLength) {
  const JsonDocument compact = testing::parsed("{\"a\":[1,\"x\"],\"b\":{}}");
  const std::string expected = dump(compact);
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {
      for (const char other : {' ', '\t', '\r', '\n'}) {
        std::string blanks(length, ' ');
        if (place < length) blanks[place] = other;
        const std::string text = "{" + blanks + "\"a\"" + blanks + ":" + blanks + "[1," + blanks + "\"x\"]," + blanks +
                                 "\"b\":{" + blanks + "}" + blanks + "}" + blanks;
        EXPECT_EQ(dump(testing::parsed(text)), expected) << length << " " << place << " " << int{other};
      }
    }
    // A unit below the space that is no blank ends the run: both routes agree on it.
    const std::u16string odd = u"[1," + std::u16string(length, u' ') + u"\u0001" + u"2]";
    JsonNode* strict = new_object(nullptr);
    JsonNode* scan = new_object(nullptr);
    EXPECT_EQ(parse_json(strict, odd.c_str(), odd.size(), false),
              parse_json_scan_only(scan, odd.c_str(), odd.size(), false));
    EXPECT_EQ(dump(strict), dump(scan)) << length;
    release(strict);
    release(scan);
  }
}

TEST(JsonText, Classification) {
  struct Case {
    std::u16string text;
    ValueClass expected;
  } cases[] = {
      {u"null", ValueClass::Null},     {u"Null", ValueClass::Raw},   {u"true", ValueClass::Logical},
      {u"false", ValueClass::Logical}, {u"TRUE", ValueClass::Raw},   {u"1", ValueClass::Integer},
      {u"-1", ValueClass::Integer},    {u"+1", ValueClass::Integer}, {u"1.0", ValueClass::Real},
      {u"1e5", ValueClass::Real},      {u"1E5", ValueClass::Real},   {u"5-", ValueClass::Real},
      {u".", ValueClass::Real},        {u"", ValueClass::Raw},       {u"1 2", ValueClass::Integer},
      {u"1.2.3", ValueClass::Raw},     {u"1e2E3", ValueClass::Raw},  {u"1+2-3", ValueClass::Raw},
      {u"0x10", ValueClass::Raw},      {u"\u0661", ValueClass::Raw}, {u"- 1", ValueClass::Integer},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_value(c.text), c.expected) << utf8(c.text);
}

TEST(JsonText, RealConversion) {
  struct Case {
    std::u16string text;
    double expected;
  } cases[] = {
      {u"1.5e2", 150.0},
      {u"-.5", -0.5},
      {u"1e-2", 0.01},
      {u"0.1", 0.1},
      {u"+2.5E+1", 25.0},
      {u"1-2", 1.0},
      {u"1e", 1.0},
      {u"1e+", 1.0},
      {u"  7.25", 7.25},
      {u"0.000001234", 0.000001234},
      {u"-65.613616999999977", -65.613616999999977},
      {u"123456789012345678901234567890", 1.2345678901234568e29},
      {u"2.2250738585072014e-308", 2.2250738585072014e-308},
      {u"1e-400", 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(real_conversion(c.text), c.expected) << utf8(c.text);
  EXPECT_TRUE(std::isinf(real_conversion(u"1e400")));
  EXPECT_TRUE(std::isinf(real_conversion(u"-9e99999999999999999999")));
  EXPECT_TRUE(std::signbit(real_conversion(u"-0.0")));
  EXPECT_EQ(real_conversion(u"."), 0.0);
}

TEST(JsonText, IntegerConversion) {
  std::int64_t value = 0;
  EXPECT_TRUE(integer_conversion(u"42", &value));
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(integer_conversion(u" -17x", &value));
  EXPECT_EQ(value, -17);
  EXPECT_TRUE(integer_conversion(u"+", &value));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(integer_conversion(u"9223372036854775807", &value));
  EXPECT_EQ(value, std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(integer_conversion(u"-9223372036854775808", &value));
  EXPECT_EQ(value, std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(integer_conversion(u"9223372036854775808", &value));
  EXPECT_FALSE(integer_conversion(u"-9223372036854775809", &value));
  EXPECT_FALSE(integer_conversion(u"99999999999999999999999", &value));
}

TEST(JsonText, UnescapeEdges) {
  auto unescape = [](std::u16string_view text, bool decode) {
    std::u16string out(text.size(), u'\0');
    out.resize(unescape_json(text, out.data(), decode));
    return out;
  };
  EXPECT_EQ(unescape(u"ab\\", true), u"ab\\");      // a backslash at the very end stays
  EXPECT_EQ(unescape(u"\\u004", true), u"\\u004");  // too few digits near the end
  EXPECT_EQ(unescape(u"\\\\\\n", false), u"\\\n");
  EXPECT_EQ(unescape(u"x\\u0041y", true), u"xAy");
  EXPECT_EQ(unescape(u"x\\u0041y", false), u"x\\u0041y");
  EXPECT_EQ(trim_json(u"\r\n\t x \t\r\n"), u"x");
  EXPECT_EQ(trim_json(u"\u3000x\u3000"), u"\u3000x\u3000");  // only the four ASCII units
}

}  // namespace
}  // namespace rd::json
