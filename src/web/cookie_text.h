// SPDX-License-Identifier: MIT
#pragma once
// The cookie text that one conversation with the rewriting service carries: items
// name=value joined by "; ", no trailing separator, held by the caller and updated
// in place after every response.
#include <cstddef>
#include <mutex>

#include "base/text.h"

namespace rd {

// A cookie text never holds more than this many cookies or bytes, as browsers
// bound theirs: a server (or anyone on the path) that sets thousands of cookies
// must not make every later request carry them. Each cookie may be as long as a
// client must support (4096 bytes, name and value), and the whole text is far
// above what a real site sets, so legitimate cookies are never pushed out. The
// oldest cookies go first; in a merged text those are at the end (a response's own
// cookies come first). A single cookie longer than its limit is never kept.
// (A response's head is bounded by the request layers, 256 KiB, so an endless
// Set-Cookie header never reaches the merge.)
inline constexpr std::size_t kMaxCookieItems = 50;
inline constexpr std::size_t kMaxCookieBytes = 4096;
inline constexpr std::size_t kMaxCookieTextBytes = 200 * 1024;

// The new-cookie text of one response: the name=value part of each "Set-Cookie"
// header line, joined by "; ".
Text collect_set_cookies(std::string_view response_headers);
// Merges `new_cookies` into `cookies` (result stored in `cookies` and returned,
// bounded as above); `new_cookies` is left with its spaces removed.
Text merge_cookie_text(Text& cookies, Text& new_cookies);

Text cookie_name(std::string_view item);
bool has_cookie_name(const std::vector<Text>& items, std::string_view name);
long index_of_item(const std::vector<Text>& items, std::string_view text);
Text join_distinct(std::string_view text, std::string_view separator);
// The first items of a cookie text (items joined by "; ") that fit the limits above.
Text bound_cookie_text(std::string_view text);

// A cookie text shared between threads. Reads and replacements are serialised by
// its own mutex; a request reads it when it sets its headers and merges into the
// value current at the end, so concurrent requests never lose each other's cookies.
class SharedCookieText {
 public:
  Text get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  void set(Text value) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(value);
  }
  // merge_cookie_text into the current value under the lock; returns the result.
  Text merge(Text& new_cookies) {
    std::lock_guard<std::mutex> lock(mutex_);
    return merge_cookie_text(text_, new_cookies);
  }

 private:
  mutable std::mutex mutex_;
  Text text_;
};

}  // namespace rd
