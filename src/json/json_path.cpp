// SPDX-License-Identifier: MIT
#include "json/json_path.h"

namespace rd::json {
namespace {

// A decimal integer with an optional leading minus sign; reading stops at the
// first unit that is not a digit, and no digits give 0. Large values saturate.
std::int64_t read_index(std::u16string_view text) {
  std::size_t k = 0;
  bool negative = false;
  if (k < text.size() && text[k] == u'-') {
    negative = true;
    ++k;
  }
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;
  for (; k < text.size() && text[k] >= u'0' && text[k] <= u'9'; ++k) {
    if (value < kCap) value = value * 10 + (text[k] - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

std::vector<PathSegment> split_path(std::u16string_view path) {
  std::vector<PathSegment> segments;
  std::u16string name;        // units since the last separator
  std::u16string index_text;  // units since the most recent '['
  bool bracket_seen = false;
  auto end_name = [&] {
    if (!name.empty()) segments.push_back({false, 0, std::move(name)});
    name.clear();
  };
  for (std::size_t k = 0; k < path.size(); ++k) {
    char16_t c = path[k];
    if (c == u'\\' && k + 1 < path.size()) {
      const char16_t next = path[k + 1];
      if (next == u'.' || next == u'[' || next == u']' || next == u'\\') {
        ++k;
        name.push_back(next);
        if (bracket_seen) index_text.push_back(next);
        continue;
      }
    }
    switch (c) {
      case u'.':
        end_name();
        if (bracket_seen) index_text.push_back(c);
        break;
      case u'[':
        end_name();
        bracket_seen = true;
        index_text.clear();
        break;
      case u']':
        if (bracket_seen) {
          segments.push_back({true, read_index(index_text), {}});
          index_text.push_back(c);
        }
        name.clear();
        break;
      default:
        name.push_back(c);
        if (bracket_seen) index_text.push_back(c);
        break;
    }
  }
  end_name();  // an index never closed counts as a name
  return segments;
}

}  // namespace rd::json
