// SPDX-License-Identifier: MIT
#include "web/script_text.h"

#include <optional>
#include <utility>

#include "platform/script_engine.h"
#include "web/utf16_buffer.h"

namespace rd {
namespace {

// While a text passes through the script engine a "'" would end its string literal,
// so it travels as the full-width right single quotation mark, and CR LF (which may
// not appear in a literal) as "{$}".
constexpr std::string_view kQuoteSubstitute = "\xA1\xAF";
constexpr std::string_view kLineBreakSubstitute = "{$}";

// While a value passes through the script's string literal, the characters that
// would end the literal or the line travel as noncharacters (which no text the
// user types holds) and are turned back afterwards.
constexpr char16_t kWideQuoteSubstitute = u'\uFDD0';
constexpr std::pair<char16_t, char16_t> kWideSubstitutes[] = {
    {u'\'', kWideQuoteSubstitute}, {u'\r', u'\uFDD1'},     {u'\n', u'\uFDD2'},
    {u'\u2028', u'\uFDD3'},        {u'\u2029', u'\uFDD4'},
};

}  // namespace

Text unescape_text(std::string_view text) {
  Text t = replace(text, "\r\n", kLineBreakSubstitute);
  if (!t.empty() && t.front() == '\r') t.erase(0, 1);
  if (find(t, "\\u") != -1) t = replace(t, "\\u", "%u");
  t = replace(t, "'", kQuoteSubstitute);

  // The text becomes a string literal of the script, so its own backslash escapes
  // are decoded there, and unescape() decodes %uXXXX and %XX. It cannot end the
  // literal early: every "'" was substituted above.
  Text r;
  {
    ScriptEngine engine;
    const WideText source = u"function xx(){var x='" + to_utf16(t, CodePage::SystemAnsi) + u"';return unescape(x);}";
    if (engine.execute_statement(source)) {
      if (const auto result = engine.run_text("xx")) r = from_utf16(*result, CodePage::SystemAnsi);
    }
  }
  // A script that failed (a lone line feed in the literal, say) or gave nothing.
  if (r.empty()) r = utf16_bytes_to_text(to_bytes(t));
  r = replace(r, kQuoteSubstitute, "'");
  return replace(r, kLineBreakSubstitute, "\r\n");
}

Text utf16_bytes_to_text(const Bytes& bytes) {
  WideText units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return from_utf16(units, CodePage::SystemAnsi);
}

long char_count(std::string_view text) {
  ScriptEngine engine;
  if (!engine.execute_statement(u"function len(t){return t.length;}")) return 0;
  return engine.run_integer("len", {to_utf16(text, CodePage::SystemAnsi)}).value_or(0);
}

WideText unescape_to_utf16(std::string_view utf8) {
  const WideText input = to_wide(utf8, CodePage::Utf8);
  // Each "\u" escape becomes a %u sequence for unescape(); every "%" of the text is
  // written %25 first, so unescape() gives it back as it was. An escaped backslash
  // is taken as a pair, so "\\u" stays a backslash followed by "u".
  WideText t;
  t.reserve(input.size() + input.size() / 4);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char16_t c = input[i];
    if (c == u'%') {
      t += u"%25";
    } else if (c == u'\\' && i + 1 < input.size()) {
      if (input[i + 1] == u'u') {
        t += u"%u";
      } else {
        t.push_back(c);
        if (input[i + 1] == u'%') {
          t += u"%25";
        } else {
          t.push_back(input[i + 1]);
        }
      }
      ++i;
    } else {
      t.push_back(c);
    }
  }
  for (const auto& [from, to] : kWideSubstitutes)
    for (char16_t& u : t)
      if (u == from) u = to;

  std::optional<WideText> decoded;
  {
    ScriptEngine engine;
    if (engine.execute_statement(u"function xx(){var x='" + t + u"';return unescape(x);}"))
      decoded = engine.run_text("xx");
  }
  // A value the literal cannot hold (it ends in a backslash, say) is shown as it came.
  if (!decoded) return input;
  WideText r = std::move(*decoded);
  for (const auto& [original, substitute] : kWideSubstitutes)
    for (char16_t& u : r)
      if (u == substitute) u = original;
  return r;
}

long char_count_utf16(std::u16string_view text) { return static_cast<long>(text.size()); }

}  // namespace rd
