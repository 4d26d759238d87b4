// SPDX-License-Identifier: MIT
#include "web/cookie_text.h"

#include <unordered_set>

namespace rd {
namespace {

// The header block split at every CR LF byte pair. Header lines are delimited by
// bytes, not characters: a code page 936 character search would take a stray
// lead byte at a line's end together with the CR, join two lines, and carry a
// CR LF into the cookie text (and from there into a request's Cookie header).
std::vector<Text> header_lines(std::string_view headers) {
  std::vector<Text> lines;
  std::size_t pos = 0;
  while (pos < headers.size()) {
    std::size_t end = headers.find("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    lines.emplace_back(headers.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

constexpr std::string_view kItemSeparator = "; ";

// Drops the final "; " the loops below leave behind (an empty text stays empty).
Text drop_last_separator(Text text) {
  return left(text, static_cast<long>(text.size()) - static_cast<long>(kItemSeparator.size()));
}

}  // namespace

Text collect_set_cookies(std::string_view response_headers) {
  Text result;
  for (const Text& line : header_lines(response_headers)) {
    const long colon = find(line, ": ");
    const Text name = colon > 0 ? left(line, colon - 1) : Text();
    if (name != "Set-Cookie") continue;

    Text item;
    if (find(line, ";") > 0) {
      // Only the name=value part survives; path, expiry, domain and flags are dropped.
      const long marker = find(line, "Set-Cookie:");
      const long value_start = marker + static_cast<long>(std::string_view("Set-Cookie:").size());
      const long semicolon = find(line, ";", value_start);
      if (marker > 0 && semicolon > 0) item = trim(mid(line, value_start, semicolon - value_start));
    } else {
      Text rest = line;
      for (long p = find(rest, "Set-Cookie:", 1, true); p > 0; p = find(rest, "Set-Cookie:", p, true))
        rest.erase(static_cast<std::size_t>(p - 1), std::string_view("Set-Cookie:").size());
      item = trim(rest);
    }
    // A bare CR or LF is no part of a header value (and removing the marker above
    // can join the two into a line break): a cookie text never carries one.
    std::erase_if(item, [](char c) { return c == '\r' || c == '\n'; });
    result += item;
    result += kItemSeparator;
  }
  return drop_last_separator(std::move(result));
}

Text merge_cookie_text(Text& cookies, Text& new_cookies) {
  cookies = remove_spaces(cookies);
  new_cookies = remove_spaces(new_cookies);

  std::vector<Text> items = split(new_cookies, ";");
  // Checked against the list as it grows: of several old items with one name only
  // the first survives, and a name the response set again keeps the new value.
  // (The names in a set: a flood of cookies must not cost quadratic time.)
  std::unordered_set<Text> names;
  for (const Text& item : items) names.insert(cookie_name(item));
  for (Text& old_item : split(cookies, ";")) {
    if (names.insert(cookie_name(old_item)).second) items.push_back(std::move(old_item));
  }

  Text joined;
  for (const Text& item : items) {
    if (right(item, 8) == "=deleted") continue;
    joined += item;
    joined += kItemSeparator;
  }
  cookies = bound_cookie_text(join_distinct(drop_last_separator(std::move(joined)), kItemSeparator));
  return cookies;
}

Text bound_cookie_text(std::string_view text) {
  Text kept;
  std::size_t count = 0;
  for (const Text& item : split(text, kItemSeparator)) {
    if (item.size() > kMaxCookieBytes) continue;  // too long for any client to keep
    const std::size_t grown = kept.size() + (kept.empty() ? 0 : kItemSeparator.size()) + item.size();
    if (count == kMaxCookieItems || grown > kMaxCookieTextBytes) break;  // this one and all older ones go
    if (!kept.empty()) kept += kItemSeparator;
    kept += item;
    ++count;
  }
  return kept;
}

Text cookie_name(std::string_view item) {
  const long equals = find(item, "=");
  if (equals < 0) return Text(item);
  return trim(left(item, equals - 1));
}

bool has_cookie_name(const std::vector<Text>& items, std::string_view name) {
  for (const Text& item : items) {
    if (cookie_name(item) == name) return true;
  }
  return false;
}

long index_of_item(const std::vector<Text>& items, std::string_view text) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<long>(i) + 1;
  }
  return -1;
}

Text join_distinct(std::string_view text, std::string_view separator) {
  std::unordered_set<std::string_view> seen;
  const std::vector<Text> items = split(text, separator);
  Text joined;
  for (const Text& item : items) {
    if (!seen.insert(item).second) continue;
    joined += item;
    joined += separator;
  }
  return left(joined, static_cast<long>(joined.size()) - static_cast<long>(separator.size()));
}

}  // namespace rd
