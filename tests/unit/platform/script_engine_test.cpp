// SPDX-License-Identifier: MIT
#include "platform/script_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace rd {
namespace {

// Runs `body` as the body of a function f(a) and returns f(arg) as text.
std::optional<WideText> eval_with(std::u16string_view body, std::u16string_view arg = u"") {
  // Each call builds a fresh engine, so the function f defined here cannot meet one left by an
  // earlier call.
  ScriptEngine engine;
  // A body that does not compile yields nullopt, as a failed call does, so a test cannot tell the
  // two apart from the result.
  if (!engine.execute_statement(u"function f(a){" + WideText(body) + u"}")) return std::nullopt;
  // f gets exactly one string argument, the empty text when none is given, and its result comes
  // back converted to text.
  return engine.run_text("f", {arg});
}

TEST(ScriptEngine, DefinesAndCallsFunctionsWithStringArguments) {
  ScriptEngine engine;
  ASSERT_TRUE(engine.valid());
  ASSERT_TRUE(engine.execute_statement(u"function join(a,b){return a+'|'+b;} function len(t){return t.length;}"));
  // The arguments reach the script as strings in either direction: the non-ASCII text comes back
  // unchanged on both sides of the separator.
  EXPECT_EQ(engine.run_text("join", {u"中文", u"x"}), WideText(u"中文|x"));
  // length counts UTF-16 units: "ab你好" has two ASCII and two BMP characters, one unit each, so 4.
  EXPECT_EQ(engine.run_integer("len", {u"ab你好"}), 4);
  EXPECT_EQ(engine.run_integer("len", {u""}), 0);
  // Outside the BMP a character is two units, as the language counts them.
  EXPECT_EQ(engine.run_integer("len", {u"a\U0001F600"}), 3);
}

TEST(ScriptEngine, TextsRoundTripUnitForUnit) {
  // A high surrogate, a letter, then a low surrogate: neither can pair, yet both must cross into
  // the script and back unchanged.
  const WideText lone_surrogates{char16_t(0xD800), u'x', char16_t(0xDC00)};
  // The embedded zero checks that texts are passed with their length rather than ended at the
  // first zero: "a\0b" has size 3 and must come back with 3 units.
  const WideText samples[] = {u"plain", u"中文，标点。", u"\U0001F600", WideText(u"a\0b", 3), lone_surrogates};
  for (const auto& sample : samples) {
    SCOPED_TRACE(testing::PrintToString(sample));
    EXPECT_EQ(eval_with(u"return a;", sample), sample);
    ScriptEngine engine;
    ASSERT_TRUE(engine.execute_statement(u"function len(t){return t.length;}"));
    // The length the script sees equals the C++ unit count for every sample, for example 2 for the
    // emoji and 3 for the lone-surrogate text.
    EXPECT_EQ(engine.run_integer("len", {sample}), static_cast<long>(sample.size()));
  }
}

TEST(ScriptEngine, StringLiteralEscapesAndUnescape) {
  struct Case {
    const char16_t* body;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"return 'a\\/b\\\"c\\\\d';", u"a/b\"c\\d"},
      {u"return 'x\\ny\\tz';", u"x\ny\tz"},
      {u"return '\\x41\\101\\u4e2d';", u"AA中"},
      {u"return unescape('%u4f60%u597D');", u"你好"},
      {u"return unescape('x%41%2f');", u"xA/"},
      {u"return unescape('%zz%4%u12');", u"%zz%4%u12"},  // incomplete sequences stay
      {u"return unescape('%uD83D%uDE00');", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(WideText(c.body)));
    EXPECT_EQ(eval_with(c.body), WideText(c.expected));
  }
}

TEST(ScriptEngine, NothingOfTheHostIsReachable) {
  for (const char16_t* name : {u"print", u"alert", u"require", u"load", u"readFile", u"XMLHttpRequest", u"process",
                               u"module", u"exports", u"fs"}) {
    SCOPED_TRACE(testing::PrintToString(WideText(name)));
    // typeof on an undeclared name gives "undefined" without throwing, so each name can be probed
    // without a ReferenceError ending the call.
    EXPECT_EQ(eval_with(u"return typeof " + WideText(name) + u";"), WideText(u"undefined"));
  }
}

TEST(ScriptEngine, EachEngineStartsEmpty) {
  ScriptEngine first;
  ASSERT_TRUE(first.execute_statement(u"function g(){return 'one';} var shared = 1;"));
  ScriptEngine second;
  // g exists only in the first engine; looking it up in the second fails and gives nullopt.
  EXPECT_EQ(second.run_text("g"), std::nullopt);
  ASSERT_TRUE(second.execute_statement(u"function h(){return typeof shared;}"));
  EXPECT_EQ(second.run_text("h"), WideText(u"undefined"));
  // The first engine still has its own function after the second was built and used.
  EXPECT_EQ(first.run_text("g"), WideText(u"one"));
}

TEST(ScriptEngine, FailuresAreReportedNotRaised) {
  ScriptEngine engine;
  EXPECT_FALSE(engine.execute_statement(u"function broken( {"));
  // The C++ literal holds a real line feed, not backslash and n, so the script's string literal is
  // broken across lines.
  EXPECT_FALSE(engine.execute_statement(u"var x='a\nb';"));  // a line feed cannot sit in a literal
  // A statement that throws at the top level is reported as false, the same way a syntax error is.
  EXPECT_FALSE(engine.execute_statement(u"throw new Error('no');"));
  ASSERT_TRUE(engine.execute_statement(
      u"function boom(){throw 1;} function obj(){return {};} function nothing(){} function word(){return 'x';}"
      u" var notfn = 3;"));
  EXPECT_EQ(engine.run_text("boom"), std::nullopt);
  EXPECT_EQ(engine.run_text("missing"), std::nullopt);
  EXPECT_EQ(engine.run_text("notfn"), std::nullopt);
  // A function that returns nothing gives the empty text, not nullopt: only failures give nullopt.
  EXPECT_EQ(engine.run_text("nothing"), WideText());
  // run_integer gives no value for an object, and none for a string that does not read as a
  // number.
  EXPECT_EQ(engine.run_integer("obj"), std::nullopt);
  EXPECT_EQ(engine.run_integer("word"), std::nullopt);  // NaN
  EXPECT_EQ(engine.run_integer("boom"), std::nullopt);
  // The engine stays usable after failures.
  EXPECT_EQ(engine.run_text("word"), WideText(u"x"));
}

TEST(ScriptEngine, ScriptPastTheHeapLimitFailsAndTheNextEngineWorks) {
  const char16_t* const scripts[] = {
      // One string doubled until it no longer fits.
      u"function grow(){var s='x'; for(;;) s = s + s;}",
      // Many small objects, the array that holds them reallocated as it grows.
      u"function grow(){var a = []; for(var i = 0;; ++i) a.push({n: i, s: 'v' + i});}",
  };
  for (const char16_t* script : scripts) {
    SCOPED_TRACE(testing::PrintToString(WideText(script)));
    {
      ScriptEngine engine;
      // Defining grow does not run it; only the call below allocates without end.
      ASSERT_TRUE(engine.execute_statement(script));
      EXPECT_EQ(engine.run_text("grow"), std::nullopt);
      // The call stopped at the limit, not earlier: more than half of kHeapLimit was in use, and
      // never more than the limit.
      EXPECT_GT(engine.heap_size(), ScriptEngine::kHeapLimit / 2);
      EXPECT_LE(engine.heap_size(), ScriptEngine::kHeapLimit);
    }
    // This engine is built after the failed one's scope has closed, so it shows that destroying an
    // engine at its limit leaves nothing that breaks a new one.
    ScriptEngine next;
    ASSERT_TRUE(next.execute_statement(u"function len(t){return t.length;}"));
    EXPECT_EQ(next.run_integer("len", {u"ab你好"}), 4);
  }
}

TEST(ScriptEngine, StringsGrownThroughManyReallocationsComeOutWhole) {
  // Two characters repeated 20000 times give texts of 40000 units, long enough to make the buffers
  // grow many times.
  constexpr int kCount = 20000;
  WideText unit_text, escaped, listed, literal;
  for (int i = 0; i < kCount; ++i) {
    unit_text += u"中a";
    // escape writes a character above 0xFF as %u and four upper-case hex digits and leaves the
    // letter a as it is.
    escaped += u"%u4E2Da";
    const std::string n = std::to_string(i);
    if (i > 0) listed += u',';
    // The expected join result reads "0,1,2,...,19999": commas only, no spaces.
    listed += WideText(n.begin(), n.end());
  }
  // A string literal of 40000 characters: the lexer's buffer grows step by step.
  {
    ScriptEngine engine;
    ASSERT_TRUE(engine.execute_statement(u"function lit(){return '" + unit_text + u"';}"));
    EXPECT_EQ(engine.run_text("lit"), unit_text);
  }
  ScriptEngine engine;
  ASSERT_TRUE(engine.execute_statement(
      u"function esc(a){return escape(a);}"
      u" function back(a){return unescape(escape(a));}"
      u" function list(n){var a = []; for(var i = 0; i < n; ++i) a.push(String(i)); return a.join(',');}"));
  // escape's output buffer grows while nothing else is allocated (in place) ...
  EXPECT_EQ(engine.run_text("esc", {unit_text}), escaped);
  EXPECT_EQ(engine.run_text("back", {unit_text}), unit_text);
  // ... the array's storage grows between the strings put into it (moved each time).
  const std::string count = std::to_string(kCount);
  // The count is passed as the text "20000"; the script's comparison i < n converts it to a
  // number.
  EXPECT_EQ(engine.run_text("list", {WideText(count.begin(), count.end())}), listed);
}

TEST(ScriptEngine, Cesu8Encoding) {
  // For characters inside the Basic Multilingual Plane the bytes are the same as UTF-8.
  EXPECT_EQ(cesu8_from_utf16(u"A\u00E9\u4E2D"), "A\xC3\xA9\xE4\xB8\xAD");
  // A pair is two 3-byte sequences, not one 4-byte sequence.
  EXPECT_EQ(cesu8_from_utf16(u"\U0001F600"), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(utf16_from_cesu8("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
  // Decoding also accepts the single four-byte form of the same character.
  EXPECT_EQ(utf16_from_cesu8("\xF0\x9F\x98\x80"), u"\U0001F600");  // plain UTF-8 from elsewhere
  // The stray byte \x80 becomes one U+FFFD, and the two-byte sequence cut off at the end becomes
  // one U+FFFD per byte.
  EXPECT_EQ(utf16_from_cesu8("a\x80z\xE4\xB8"), u"a\uFFFDz\uFFFD\uFFFD");
}

}  // namespace
}  // namespace rd
