// SPDX-License-Identifier: MIT
#include "titles/http_client.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/net_deadlines.h"
#include "platform/system_cookie_store.h"
#include "web/cookie_text.h"

namespace rd {
namespace {

// Starting size of the body buffer, and the first capacity response_bytes uses when the answer has
// no usable Content-Length.
constexpr int kInitialBuffer = 10240;
// Room added past what is needed when the length is unknown or has been exceeded, so each further
// read does not need a new allocation.
constexpr int kGrowStep = 10240;
// Largest first allocation for a known length, and the step by which the buffer grows toward that
// length.
constexpr int kLargeStep = 1048576;
// Hops follow_redirect takes in one chain; redirect_count_ counts them and goes back to 0 whenever
// a chain ends.
constexpr int kMaxRedirects = 20;

// Every Text in this client is code page 936 text; the session layer takes and gives wide text, so
// all crossings go through these two helpers.
WideText wide(std::string_view text) { return to_wide(text, CodePage::Gbk936); }
Text narrow(std::u16string_view text) { return from_wide(text, CodePage::Gbk936); }

// Folds ASCII letters only; every byte from 0x80 up comes back unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// 0-based search without regard to ASCII case, over whole code page 936 characters.
// Header names and markers are plain ASCII: for them a quicker scan gives the same
// result, since their bytes can never be part of a double-byte character.
// `walk_from` is a known character start at or before `start0` (an earlier match):
// the walk resumes there instead of at the text's start, so scanning a header block
// for every Set-Cookie line stays linear.
long ifind(std::string_view text, std::string_view part, std::size_t start0 = 0, std::size_t walk_from = 0) {
  // An empty `part` is not taken as ASCII, so it goes to the general search below.
  const bool ascii = !part.empty() &&
                     std::all_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // The general search gets a position one past start0 and its result is moved back by one, so
    // it counts from 1; a negative result means no match.
    const long pos = find(text, part, static_cast<long>(start0) + 1, true);
    return pos < 0 ? -1 : pos - 1;
  }
  const char first = fold(part[0]);
  // A walk_from past start0 is not known to be before the start, so the walk begins at the text's
  // start instead.
  std::size_t pos = walk_from <= start0 ? walk_from : 0;
  // Stops once fewer bytes remain than `part` has, so the inner compare never reads past the
  // text's end.
  while (pos < text.size() && text.size() - pos >= part.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // Only ASCII bytes at or after start0 can begin a match, since `part` starts with an ASCII
      // byte.
      if (pos >= start0 && fold(text[pos]) == first) {
        std::size_t i = 1;
        while (i < part.size() && fold(text[pos + i]) == fold(part[i])) ++i;
        if (i == part.size()) return static_cast<long>(pos);
      }
      ++pos;
    } else {
      // A lead byte skips its trail byte as well, so the trail byte is never tested as a match
      // start; a lead byte that is the last byte steps by one.
      pos += is_lead_byte(byte) && pos + 1 < text.size() ? 2 : 1;
    }
  }
  // Also the result when `part` is longer than the text.
  return -1;
}

// Only the bytes 'A' to 'Z' change; all other bytes are copied as they are.
Text lower_ascii(std::string_view text) {
  Text out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Only the bytes 'a' to 'z' change, as in lower_ascii.
Text upper_ascii(std::string_view text) {
  Text out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Only spaces are removed; a tab stays.
std::string_view skip_leading_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// A prefix longer than the text makes substr return the whole, shorter text, so the comparison
// fails.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// `prefix` is lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Only the text side is folded, so an upper-case letter in the prefix never matches.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}
// An empty suffix always matches.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Leading blanks, then decimal digits; anything else ends the number.
long long read_decimal(std::string_view text) {
  // Blanks here are spaces and tabs; a sign is not read, so "-5" gives 0, and text with no digits
  // gives 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Clamps at the int maximum: "99999999999" gives 2147483647, which keeps the casts to int in
    // callers in range.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return value;
}

bool is_deletion_marker(std::string_view item) {
  // Only these three spellings count; "=DeLeted" is an ordinary value.
  return ends_with(item, "=deleted") || ends_with(item, "=DELETED") || ends_with(item, "=Deleted");
}

// Header lines of a raw header block: the status line comes first, every line is
// ended by CR LF, and a last piece without one is no line. Lines are split at the
// CR LF bytes (a stray lead byte at a line's end must not hide the next line).
// A header is recognised only by the name that starts its line, in any case, with
// the colon right after it: a value that merely mentions a name ("X-Note:
// Set-Cookie: a=1") or a longer name that ends in one ("Content-Location:") is not
// that header. `f` gets each named line's value (the text after the colon) and
// returns false to end the scan.
template <class F>
void for_each_header(std::string_view raw, std::string_view lower_name, F f) {
  // The first CR LF ends the status line, so the scan starts with the second line; a block with no
  // CR LF yields nothing.
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    // A last piece without CR LF is skipped, as the rule above says.
    if (end == std::string_view::npos) return;
    const std::string_view line = raw.substr(start, end - start);
    // The size test makes sure the colon position exists before it is read, and the colon test
    // rejects longer names before the slower name comparison runs.
    if (line.size() > lower_name.size() && line[lower_name.size()] == ':' &&
        starts_with_ignoring_case(line, lower_name) && !f(line.substr(lower_name.size() + 1)))
      return;
    // The next line starts two bytes after `end`; the blank line that closes a header block is
    // empty and so matches no name.
    pos = end;
  }
}

// The value of the first header line named `lower_name`, if there is one.
std::optional<std::string_view> first_header(std::string_view raw, std::string_view lower_name) {
  // Holds the raw value after the colon, leading blanks included; callers trim it themselves.
  std::optional<std::string_view> found;
  for_each_header(raw, lower_name, [&](std::string_view value) {
    found = value;
    return false;
  });
  return found;
}

// Calls `f` with the name=value item of every "Set-Cookie:" line of `raw`; the
// attributes after the first ";" are never part of an item.
template <class F>
void for_each_set_cookie_item(const Text& raw, F f) {
  for_each_header(raw, "set-cookie", [&](std::string_view value) {
    // When the value has no ";", substr with npos keeps the whole value; leading blanks go,
    // trailing blanks stay.
    f(skip_leading_blanks(value.substr(0, value.find(';'))));
    return true;
  });
}

// The pieces of a cookie text split at ";", each without its leading blanks.
std::vector<std::string_view> cookie_parts(std::string_view text) {
  // Pieces come back in order; "a;;b" gives "a", "" and "b", and a final ";" adds no empty piece
  // because pos then equals the size.
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(skip_leading_blanks(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  return parts;
}

// Keeps the newest entries of a cookie text ("a=1; b=2", oldest first) within the
// cookie-text limits of web/cookie_text.h: the oldest go first, and an entry longer
// than one cookie's limit is never kept.
Text newest_cookies(std::string_view text) {
  // Entries are split only at "; " exactly; empty entries and entries over kMaxCookieBytes are
  // dropped here, before any counting.
  std::vector<std::string_view> entries;
  std::size_t pos = 0;
  // For "a=1; b=2" the pieces are "a=1" and then "b=2", after which pos is 10, past the size of 8,
  // and the loop ends.
  while (pos <= text.size()) {
    std::size_t end = text.find("; ", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(pos, end - pos);
    if (!entry.empty() && entry.size() <= kMaxCookieBytes) entries.push_back(entry);
    pos = end + 2;
  }
  // Walks back from the newest entry, adding the two separator bytes for every entry after the
  // first: entries of 3 and 3 bytes give a total of 3, then 8.
  std::size_t first = entries.size();
  std::size_t bytes = 0;
  while (first > 0 && entries.size() - first < kMaxCookieItems) {
    const std::size_t grown = bytes + (bytes ? 2 : 0) + entries[first - 1].size();
    // The walk stops at the first entry that does not fit, so an older, shorter entry before it is
    // dropped as well.
    if (grown > kMaxCookieTextBytes) break;
    bytes = grown;
    --first;
  }
  Text out;
  // The kept entries are joined oldest first, the same order as the input.
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (!out.empty()) out += "; ";
    out += entries[i];
  }
  return out;
}

// "scheme://host:port" of a URL, host in lower case; empty when it cannot be read.
Text origin_of(const Text& url) {
  // follow_redirect compares these strings; the scheme appears as its number, and two URLs that
  // cannot be read both give empty text and so compare equal.
  http::UrlComponents parts;
  if (!http::crack_url(wide(url), parts)) return {};
  return std::to_string(parts.scheme) + "://" + lower_ascii(narrow(parts.host)) + ":" + std::to_string(parts.port);
}

}  // namespace

HttpClient::HttpClient() {
  // The session must exist before apply_defaults, since set_timeouts returns false without one.
  open_session();
  apply_defaults();
}

// Closes any request, connection and session handles and drops the body buffer.
HttpClient::~HttpClient() { close(); }

void HttpClient::open_session(std::optional<Text> user_agent) {
  // Only meant for an object without a session; an old one is not leaked though.
  if (session_handle_) http::close_handle(session_handle_);
  const Text agent = user_agent ? *user_agent : Text(kDefaultUserAgent);
  // With no proxy at first; set_proxy may change that later. A null handle here makes open,
  // set_timeouts and set_proxy return false.
  session_handle_ = http::open(wide(agent), http::kAccessTypeNoProxy);
  // A general-purpose client: answers up to kMaxResponseBytes, not the session
  // layer's smaller default.
  const std::uint32_t max_bytes = kMaxResponseBytes;
  if (session_handle_) http::set_option(session_handle_, http::kOptionMaxResponseBytes, &max_bytes, sizeof(max_bytes));
  // A fresh buffer of kInitialBuffer bytes replaces any earlier one.
  body_buffer_.emplace(kInitialBuffer);
}

void HttpClient::close() {
  // Closes from the request up to the session. The cookie store, cookie mode, auto-header setting
  // and timeouts are left as they are; reset reapplies the defaults after this.
  if (request_handle_) http::close_handle(request_handle_);
  if (connection_handle_) http::close_handle(connection_handle_);
  if (session_handle_) http::close_handle(session_handle_);
  body_buffer_.reset();
  session_handle_ = connection_handle_ = request_handle_ = nullptr;
  body_length_ = 0;
  content_length_ = 0;
  connected_port_ = 0;
  redirects_disabled_ = false;
  proxy_credentials_pending_ = false;
  raw_headers_.clear();
  proxy_user_.clear();
  proxy_password_.clear();
  connected_host_.clear();
  current_url_.clear();
}

void HttpClient::apply_defaults() {
  // Cookie mode 0 leaves cookies to the session layer, mode 1 uses this object's cookie store, and
  // mode 2 uses the system cookie store.
  auto_headers_ = true;
  cookie_mode_ = 0;
  // Certificates are always verified: no request ignores their errors, not even
  // the first (the session layer refuses the flags that would).
  set_cookie_store("; ");
  // Defaults: 10 s resolve, 15 s connect, 120 s send and 300 s receive, so no_progress_ms_ becomes
  // 300000.
  set_timeouts();
}

void HttpClient::set_cookie_store(Text value) {
  cookie_store_ = std::move(value);
  // The cached length is taken after bounding, so it matches what the store finally holds.
  bound_cookie_store();
  cookie_store_length_ = static_cast<int>(cookie_store_.size());
}

void HttpClient::bound_cookie_store() {
  // The extra 4 bytes are the framing "; " at both ends. For "; a=1; b=2; " the loop finds
  // separators at 5 and 10, counting 2 entries of 3 bytes each.
  if (cookie_store_.size() <= kMaxCookieTextBytes + 4) {
    // Within the byte limit; count the entries (each ends with the separator) and
    // look for one too long to keep.
    std::size_t entries = 0;
    bool too_long = false;
    for (std::size_t from = 2, p = cookie_store_.find("; ", from); p != Text::npos;
         from = p + 2, p = cookie_store_.find("; ", from)) {
      ++entries;
      too_long = too_long || p - from > kMaxCookieBytes;
    }
    if (entries <= kMaxCookieItems && !too_long) return;
  }
  // Strips the framing before trimming: "; a=1; " gives "a=1".
  const std::string_view inner = cookie_store_.size() >= 4
                                     ? std::string_view(cookie_store_).substr(2, cookie_store_.size() - 4)
                                     : std::string_view();
  const Text kept = newest_cookies(inner);
  // When nothing is kept the store goes back to the empty "; ".
  cookie_store_ = kept.empty() ? Text("; ") : "; " + kept + "; ";
}

// ---------------------------------------------------------------------------
// Cookies

void HttpClient::absorb_response_cookies(bool keep_existing) {
  bool changed = false;
  // Runs for every response in mode 1, each redirect hop included.
  for_each_set_cookie_item(raw_headers_, [&](std::string_view item) {
    const std::size_t eq = item.find('=');
    // An item without "=" has no name and is ignored.
    if (eq == std::string_view::npos) return;
    const bool deletion = is_deletion_marker(item);
    // The key includes "=", so a search for "a=" never lands on "ab=".
    const Text key = "; " + Text(item.substr(0, eq + 1));
    const std::size_t k = cookie_store_.find(key);
    if (k == Text::npos) {
      // An unknown name is added unless it is a deletion marker.
      if (!deletion) {
        cookie_store_.append(item).append("; ");
        bound_cookie_store();  // at every step, so a flood of cookies never grows the store
        changed = true;
      }
      return;
    }
    // With keep_existing, an empty value does not overwrite a stored one; the item cannot be empty
    // here, since it holds "=".
    if (keep_existing && item.back() == '=') return;
    const std::size_t end = cookie_store_.find("; ", k + key.size());
    // Without a closing separator the entry's end is unknown, so the item is skipped.
    if (end == Text::npos) return;
    if (deletion) {
      if (keep_existing) return;
      // Erasing from the entry's leading "; " up to its closing one leaves that closing "; " in
      // front of the next entry: "; a=1; b=2; " becomes "; b=2; ".
      cookie_store_.erase(k, end - k);
    } else {
      // Only the name=value bytes are replaced, so the "; " on both sides stays.
      cookie_store_.replace(k + 2, end - (k + 2), item);
    }
    changed = true;
  });
  if (changed) {
    bound_cookie_store();  // a replaced value may have made the store longer
    cookie_store_length_ = static_cast<int>(cookie_store_.size());
  }
}

void HttpClient::absorb_response_cookies_to_system(bool keep_existing) {
  // Cookies are written for current_url_, which after a redirect is the last hop's URL.
  for_each_set_cookie_item(raw_headers_, [&](std::string_view item) {
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (is_deletion_marker(item)) {
      // A deletion is written as an empty value for that name.
      if (!keep_existing) system_cookies::set_cookie(current_url_, name, "");
      return;
    }
    // With keep_existing, an item whose value is empty after trim leaves the system store
    // unchanged.
    if (keep_existing && trim(value).empty()) return;
    system_cookies::set_cookie(current_url_, name, value);
  });
}

bool HttpClient::put_system_cookies(const Text& cookies) {
  // Returns true once at least one name=value piece has been handed to the system store; the
  // result of each write is not checked.
  if (cookies.empty()) return false;
  bool written = false;
  for (std::string_view part : cookie_parts(cookies)) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    system_cookies::set_cookie(current_url_, part.substr(0, eq), part.substr(eq + 1));
    written = true;
  }
  return written;
}

bool HttpClient::add_stored_cookie_header() {
  // Sends the store without its framing; an empty store sends "Cookie:" with nothing after it.
  const Text inner = cookie_store_.size() >= 4 ? cookie_store_.substr(2, cookie_store_.size() - 4) : Text();
  return add_headers("Cookie:" + inner, kAdd | kReplace);
}

bool HttpClient::add_system_cookie_header() {
  std::uint32_t size = 0;
  // The first call only asks for the size needed; the second fills the buffer and updates `size`
  // to the length written.
  system_cookies::get_cookie(current_url_, "", nullptr, &size);
  if (size == 0) return false;
  std::string buffer(size, '\0');
  if (!system_cookies::get_cookie(current_url_, "", buffer.data(), &size)) return false;
  buffer.resize(size);
  return add_headers("Cookie:" + buffer, kAdd | kReplace);
}

void HttpClient::add_default_headers(bool has_body) {
  // kAddIfNew keeps any Accept or Content-Type the caller set earlier; send calls this after
  // apply_pending_options.
  add_headers("Accept:*/*", kAddIfNew);
  if (is_post_ || has_body) add_headers("Content-Type:application/x-www-form-urlencoded", kAddIfNew);
}

Text HttpClient::response_cookies() const {
  if (raw_headers_.empty()) return {};
  Text out;
  // Deletion markers are left out and duplicate names are kept in header order; the last "; " is
  // cut off before the text is bounded.
  for_each_set_cookie_item(raw_headers_, [&](std::string_view item) {
    if (!is_deletion_marker(item)) out.append(item).append("; ");
  });
  if (!out.empty()) out.resize(out.size() - 2);
  // A cookie text like any other: the caller sends it back with later requests.
  return newest_cookies(out);
}

Text HttpClient::response_cookie(const Text& name) const {
  if (raw_headers_.empty()) return {};
  // The first Set-Cookie line whose value is name= right after one blank or none.
  const Text lower_key = lower_ascii(name + "=");
  std::optional<std::string_view> found;
  // Two passes, first with one blank after the colon, then with none: "Set-Cookie: sid=5; path=/"
  // matches in the first pass and gives "5".
  for (const std::string_view gap : {std::string_view(" "), std::string_view()}) {
    for_each_header(raw_headers_, "set-cookie", [&](std::string_view value) {
      if (value.substr(0, gap.size()) != gap || !starts_with_ignoring_case(value.substr(gap.size()), lower_key))
        return true;
      found = value.substr(gap.size() + lower_key.size());
      return false;
    });
    if (found) break;
  }
  if (!found) return {};
  // The value runs up to the first ";", or to the line's end when there is none.
  return Text(found->substr(0, found->find(';')));
}

Text HttpClient::stored_cookies(std::optional<Text> new_text) {
  // Without an argument this reads the store without its framing; with one it replaces the whole
  // store.
  if (!new_text) return cookie_store_.size() >= 4 ? cookie_store_.substr(2, cookie_store_.size() - 4) : Text();
  Text framed = *new_text;
  // Frames the new text: "a=1" and "a=1;" both become "; a=1; ". The text is returned as given,
  // not as bounded.
  if (!starts_with(framed, "; ")) framed = "; " + framed;
  if (!ends_with(framed, "; ")) {
    if (!ends_with(framed, ";")) framed += ";";
    framed += " ";
  }
  set_cookie_store(std::move(framed));
  return *new_text;
}

Text HttpClient::stored_cookie(const Text& name, bool with_name) const {
  // The name is matched case-sensitively; with_name gives "name=value" and otherwise only the
  // value.
  if (name.empty()) return {};
  const Text key = "; " + name + "=";
  const std::size_t k = cookie_store_.find(key);
  if (k == Text::npos) return {};
  const std::size_t semi = cookie_store_.find(';', k + key.size());
  // An entry with no ";" after it is not returned.
  if (semi == Text::npos) return {};
  const std::size_t from = with_name ? k + 2 : k + key.size();
  return cookie_store_.substr(from, semi - from);
}

bool HttpClient::merge_stored_cookies(const Text& cookies) {
  if (cookies.empty()) return false;
  bool changed = false;
  // Same merge as absorb_response_cookies without its deletion or keep-existing rules: every named
  // piece is added or replaces the stored value.
  for (std::string_view part : cookie_parts(cookies)) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const Text key = "; " + Text(part.substr(0, eq + 1));
    const std::size_t k = cookie_store_.find(key);
    if (k == Text::npos) {
      cookie_store_.append(part).append("; ");
      // Bounded after each addition, so a long list never grows the store past its limits.
      bound_cookie_store();
      changed = true;
      continue;
    }
    const std::size_t end = cookie_store_.find("; ", k + key.size());
    if (end == Text::npos) continue;
    cookie_store_.replace(k + 2, end - (k + 2), part);
    changed = true;
  }
  if (changed) {
    bound_cookie_store();
    cookie_store_length_ = static_cast<int>(cookie_store_.size());
  }
  return changed;
}

bool HttpClient::remove_stored_cookies(const Text& names) {
  if (names.empty()) return false;
  bool removed = false;
  for (std::string_view part : cookie_parts(names)) {
    // A piece may be "name" or "name=value"; only the name is used.
    const std::string_view name = part.substr(0, part.find('='));
    const Text key = "; " + Text(name) + "=";
    const std::size_t k = cookie_store_.find(key);
    if (k == Text::npos) continue;
    const std::size_t end = cookie_store_.find("; ", k + key.size());
    if (end == Text::npos) continue;
    cookie_store_.erase(k, end - k);
    removed = true;
  }
  // Removal only shrinks the store, so no bounding is needed, just the new length.
  if (removed) cookie_store_length_ = static_cast<int>(cookie_store_.size());
  return removed;
}

// ---------------------------------------------------------------------------
// Request headers

bool HttpClient::add_headers(const Text& lines, std::uint32_t modifiers) {
  // Headers can only be added to an open request.
  if (!request_handle_) return false;
  return http::add_request_headers(request_handle_, wide(lines), modifiers);
}

void HttpClient::disable_platform_cookies() {
  const std::uint32_t value = http::kDisableCookies;
  // Turns off the session layer's own cookie handling for the current request only.
  http::set_option(request_handle_, http::kOptionDisableFeature, &value, sizeof(value));
}

bool HttpClient::set_header(const Text& name, const Text& value, std::optional<std::uint32_t> modifiers) {
  if (!request_handle_ || name.empty()) return false;
  // In mode 0 an explicit Cookie header also turns off the session layer's cookies for this
  // request.
  if (cookie_mode_ == 0 && lower_ascii(name) == "cookie") disable_platform_cookies();
  return add_headers(name + ":" + value, modifiers.value_or(kAdd | kReplace));
}

bool HttpClient::add_header_lines(const Text& lines, std::optional<std::uint32_t> modifiers) {
  if (!request_handle_ || lines.empty()) return false;
  // Any "cookie:" in the lines counts, in any case, even inside another header's value.
  if (cookie_mode_ == 0 && ifind(lines, "cookie:") >= 0) disable_platform_cookies();
  return add_headers(lines, modifiers.value_or(kAdd | kReplace));
}

bool HttpClient::remove_header(const Text& name) {
  if (!request_handle_ || name.empty()) return false;
  if (cookie_mode_ == 0 && lower_ascii(name) == "cookie") disable_platform_cookies();
  // Sent as "Name:" with kReplace alone, without kAdd.
  return add_headers(name + ":", kReplace);
}

bool HttpClient::set_cookie(const Text& cookies) {
  // Modes 1 and 2 only update the chosen store; apply_pending_options puts it on the next request
  // that is sent.
  if (cookie_mode_ == 1) return merge_stored_cookies(cookies);
  if (cookie_mode_ == 2) return put_system_cookies(cookies);
  if (!request_handle_) return false;
  disable_platform_cookies();
  // Mode 0 sets the header on the open request; set_header disables platform cookies again, which
  // changes nothing.
  return set_header("Cookie", cookies);
}

bool HttpClient::set_user_agent(std::optional<Text> value) {
  return set_header("User-Agent", value ? *value : Text(kDefaultUserAgent));
}
// The default Referer and Origin are the whole current URL, path included.
bool HttpClient::set_referer(std::optional<Text> value) { return set_header("Referer", value ? *value : current_url_); }
bool HttpClient::set_origin(std::optional<Text> value) { return set_header("Origin", value ? *value : current_url_); }
bool HttpClient::set_accept(std::optional<Text> value) { return set_header("Accept", value ? *value : Text("*/*")); }
bool HttpClient::set_accept_language(std::optional<Text> value) {
  return set_header("Accept-Language", value ? *value : Text("zh-cn"));
}
bool HttpClient::set_content_type(std::optional<Text> value) {
  return set_header("Content-Type", value ? *value : Text("application/x-www-form-urlencoded"));
}
bool HttpClient::mark_xml_http_request() { return set_header("x-requested-with", "XMLHttpRequest"); }

// Four headers carry the same address, separated by CR LF, with none after the last.
bool HttpClient::set_client_address(const Text& address) {
  if (!request_handle_) return false;
  const Text lines =
      "X-Forwarded-For:" + address + "\r\nCLIENT_IP:" + address + "\r\nVIA:" + address + "\r\nREMOTE_ADDR:" + address;
  return add_headers(lines, kAdd | kReplace);
}

// ---------------------------------------------------------------------------
// Requests

void HttpClient::apply_pending_options() {
  // set_proxy keeps the credentials here when no request was open; they are set on the next
  // request sent and then forgotten.
  if (proxy_credentials_pending_) {
    const WideText user = wide(proxy_user_);
    const WideText password = wide(proxy_password_);
    http::set_option(request_handle_, http::kOptionProxyUsername, user.c_str(),
                     static_cast<std::uint32_t>(user.size()));
    http::set_option(request_handle_, http::kOptionProxyPassword, password.c_str(),
                     static_cast<std::uint32_t>(password.size()));
    proxy_credentials_pending_ = false;
    proxy_user_.clear();
    proxy_password_.clear();
  }
  {
    // The whole exchange may take a multiple of the longest wait for progress
    // (platform/net_deadlines.h), so an answer that keeps coming finishes.
    const long overall = net::overall_deadline_ms(no_progress_ms_);
    const auto deadline =
        static_cast<std::uint32_t>(std::min<long>(overall, std::numeric_limits<std::uint32_t>::max()));
    http::set_option(request_handle_, http::kOptionExchangeDeadline, &deadline, sizeof(deadline));
  }
  // In modes 1 and 2 the session layer never follows a redirect itself; follow_redirect takes each
  // hop, so every hop's cookies pass through read_response_headers.
  if (redirects_disabled_ || cookie_mode_ > 0) {
    const std::uint32_t value = http::kDisableRedirects;
    http::set_option(request_handle_, http::kOptionDisableFeature, &value, sizeof(value));
  }
  // Platform cookies are off in both store modes, and the chosen store's cookies become this
  // request's Cookie header.
  if (cookie_mode_ != 0) {
    disable_platform_cookies();
    if (cookie_mode_ == 1) add_stored_cookie_header();
    if (cookie_mode_ == 2) add_system_cookie_header();
  }
}

bool HttpClient::read_response_headers(bool keep_existing) {
  std::uint32_t size = 0;
  // The first call only reports the size in bytes; the buffer gets one extra wide character beyond
  // that.
  http::query_headers(request_handle_, http::kQueryRawHeadersCrlf, nullptr, &size);
  if (size < 1) {
    // -1 means no known length; 0 is kept for "no response", which status_code and response_bytes
    // check for.
    content_length_ = -1;
    return false;
  }
  WideText buffer(size / sizeof(char16_t) + 1, u'\0');
  if (!http::query_headers(request_handle_, http::kQueryRawHeadersCrlf, buffer.data(), &size)) {
    content_length_ = -1;
    return false;
  }
  // `size` now holds the bytes written, so the buffer shrinks to whole wide characters.
  buffer.resize(size / sizeof(char16_t));
  raw_headers_ = narrow(buffer);

  const auto value = first_header(raw_headers_, "content-length");
  if (!value) {
    content_length_ = -1;
  } else {
    const long long length = read_decimal(*value);
    // A Content-Length of 0 also becomes -1, so response_bytes still reads whatever arrives.
    content_length_ = length == 0 ? -1 : static_cast<int>(length);
  }

  // Cookies are taken from every response that was read, each redirect hop included.
  if (cookie_mode_ == 1) absorb_response_cookies(keep_existing);
  if (cookie_mode_ == 2) absorb_response_cookies_to_system(keep_existing);
  return true;
}

void HttpClient::follow_redirect(bool keep_existing, int retries) {
  // Mode 0 leaves redirects to the session layer; redirects_disabled_ stops them in every mode.
  if (cookie_mode_ == 0 || redirects_disabled_) return;
  // Only a redirect status redirects: a 200 that carries a Location is the answer.
  const int status = status_code();
  // location(true) resolves a relative target against the current request, so origin_of can read
  // it.
  const Text target = status >= 300 && status <= 399 ? location(true) : Text();
  // A request that carried a body (a login's account and password, say) is never
  // followed to another origin: the redirect is the answer.
  if (target.empty() || (sent_body_ && origin_of(target) != origin_of(current_url_))) {
    // Whenever a chain ends, the count goes back to 0 for the next one.
    redirect_count_ = 0;
    return;
  }
  // The 21st hop is not taken.
  if (++redirect_count_ > kMaxRedirects) {
    redirect_count_ = 0;
    return;
  }
  // A hop that cannot be opened or sent ends the chain as well, so the next chain
  // again has its full count.
  if (!open(Text(), target) || !send_text(Text(), keep_existing, retries)) redirect_count_ = 0;
}

http::Handle HttpClient::raw_session_handle(std::optional<http::Handle> new_value) {
  // Replaces the handle without closing the old one; close then closes whatever is held.
  if (new_value) session_handle_ = *new_value;
  return session_handle_;
}
http::Handle HttpClient::raw_connection_handle(std::optional<http::Handle> new_value) {
  if (new_value) connection_handle_ = *new_value;
  return connection_handle_;
}
http::Handle HttpClient::raw_request_handle(std::optional<http::Handle> new_value) {
  if (new_value) request_handle_ = *new_value;
  return request_handle_;
}

void HttpClient::set_auto_headers(bool on) { auto_headers_ = on; }

// Any value outside 0 to 2 means mode 0.
void HttpClient::set_cookie_mode(int mode) { cookie_mode_ = (mode < 0 || mode > 2) ? 0 : mode; }

void HttpClient::reset(std::optional<Text> user_agent) {
  // Empties the cookie store and restores mode 0, automatic headers and the default timeouts.
  close();
  open_session(std::move(user_agent));
  apply_defaults();
}

bool HttpClient::open(const Text& method, const Text& url) {
  if (!session_handle_) return false;

  current_url_ = url;
  if (current_url_.size() < 8) {
    current_url_ = "http://" + current_url_;
  } else if (!starts_with_ignoring_case(current_url_, "https://") &&
             !starts_with_ignoring_case(current_url_, "http://")) {
    current_url_ = "http://" + current_url_;
  }

  http::UrlComponents parts;
  if (!http::crack_url(wide(current_url_), parts)) return false;

  // The previous response is forgotten before the connection is checked or a new request opened.
  content_length_ = 0;
  body_length_ = 0;
  raw_headers_.clear();
  if (request_handle_) {
    http::close_handle(request_handle_);
    request_handle_ = nullptr;
  }

  const Text host = narrow(parts.host);
  const int port = parts.port;
  // The connection is kept when host and port match; the scheme is not compared, since the secure
  // flag is set per request.
  if (!connection_handle_ || host != connected_host_ || port != connected_port_) {
    if (connection_handle_) http::close_handle(connection_handle_);
    connection_handle_ = http::connect(session_handle_, parts.host, port);
    if (!connection_handle_) {
      request_handle_ = nullptr;
      return false;
    }
    connected_host_ = host;
    connected_port_ = port;
  }

  Text verb = "GET";
  if (!method.empty()) {
    verb = upper_ascii(method);
    // is_post_ changes only when a method is given and automatic headers are on; an empty method
    // sends GET and keeps the old value.
    if (auto_headers_) is_post_ = verb == "POST";
  }

  // The object name is the path, or "/" when there is none, followed by the extra part of the URL.
  WideText object_name = parts.path.empty() ? WideText(u"/") : parts.path;
  object_name += parts.extra;

  const std::uint32_t flags = parts.scheme == http::kSchemeHttps ? http::kFlagSecure : 0;
  current_scheme_ = parts.scheme;
  // A null handle here makes open return false, and send then returns false too.
  request_handle_ = http::open_request(connection_handle_, wide(verb), object_name, flags);
  return request_handle_ != nullptr;
}

template <class Body>
bool HttpClient::send(const Body& body, bool keep_existing, int retries) {
  if (!request_handle_) return false;
  // Needs the open request: proxy credentials, deadline, redirect and cookie options all go on it
  // before any default headers.
  apply_pending_options();
  const auto length = static_cast<std::uint32_t>(body.size());
  if (auto_headers_) add_default_headers(length > 0);

  // follow_redirect reads this to decide whether a hop to another origin may be followed.
  sent_body_ = length > 0;
  // A request sent again gets a new response: the previous one is forgotten.
  content_length_ = 0;
  body_length_ = 0;
  raw_headers_.clear();

  bool received = false;
  // There are retries + 1 tries, and only connection errors lead to another try; a negative count
  // tries nothing and returns false.
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (http::send_request(request_handle_, {}, body.data(), length, length) &&
        http::receive_response(request_handle_)) {
      received = true;
      break;
    }
    const std::uint32_t error = http::last_error();
    if (error != http::kErrorCannotConnect && error != http::kErrorConnectionError) return false;
  }
  if (!received) return false;
  // A failed header read still returns true, with content_length_ -1 and no headers.
  read_response_headers(keep_existing);
  // When a hop is followed, the request and response seen afterwards are the last hop's.
  follow_redirect(keep_existing, retries);
  return true;
}

// Running out of memory is an exchange without an answer: no exception may reach
// the title service's worker threads.
bool HttpClient::send_text(const Text& body, bool keep_existing, int retries) try {
  return send(body, keep_existing, retries);
} catch (const std::bad_alloc&) {
  // Cleared so status_code reports 0 and no headers remain from the failed exchange.
  content_length_ = 0;
  raw_headers_.clear();
  return false;
}

bool HttpClient::send_bytes(const Bytes& body, bool keep_existing, int retries) try {
  return send(body, keep_existing, retries);
} catch (const std::bad_alloc&) {
  content_length_ = 0;
  raw_headers_.clear();
  return false;
}

Bytes HttpClient::response_bytes() try {
  // Without an answer there is nothing to read: content_length_ is 0 from open until send gets a
  // response.
  if (!request_handle_ || content_length_ == 0) return {};
  if (!body_buffer_) return {};
  Bytes& buffer = *body_buffer_;
  // A body already read is copied again from the buffer, since the stream can only be read once.
  if (body_length_ != 0) return Bytes(buffer.begin(), buffer.begin() + body_length_);

  // For example, a Content-Length of 3,000,000 starts at 1,048,576 bytes, and an unknown length
  // starts at 10,240.
  long long capacity = content_length_ == -1 ? kInitialBuffer : std::min(content_length_, kLargeStep);
  try {
    buffer.resize(static_cast<std::size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return {};
  }
  long long read = 0;
  for (;;) {
    std::uint32_t available = 0;
    if (!http::query_data_available(request_handle_, &available) || available < 1) break;
    const long long need = read + available;
    // Growth, traced: unknown length, 10,000 read and 500 available gives need 10,500 and capacity
    // 20,740; known 3,000,000 with need 1,056,768 gives 2,105,344; within one step of the length
    // it becomes the length itself.
    if (need > capacity) {
      if (need > content_length_ || content_length_ == -1) {
        capacity = need + kGrowStep;
      } else if (content_length_ - need > kLargeStep) {
        capacity = need + kLargeStep;
      } else {
        capacity = content_length_;
      }
      // body_length_ is an int, so reading stops short of its maximum.
      if (capacity > std::numeric_limits<int>::max()) break;
      try {
        buffer.resize(static_cast<std::size_t>(capacity));
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    std::uint32_t got = 0;
    // Reads at most the free space left in the buffer.
    if (!http::read_data(request_handle_, buffer.data() + read, static_cast<std::uint32_t>(capacity - read), &got) ||
        got == 0)
      break;
    read += got;
  }
  // The buffer keeps its grown size; body_length_ marks the part in use.
  body_length_ = static_cast<int>(read);
  return Bytes(buffer.begin(), buffer.begin() + read);
} catch (const std::bad_alloc&) {
  // The read has finished and body_length_ is set, so a later call only repeats the copy.
  return {};  // the copy for the caller: the body stays buffered
}

// The body bytes passed to to_text; out of memory gives empty text.
Text HttpClient::response_text() try { return to_text(response_bytes()); } catch (const std::bad_alloc&) {
  return {};
}

Text HttpClient::response_text_from_utf8() try {
  const Bytes bytes = response_bytes();
  if (bytes.empty()) return {};
  // The body is read as UTF-8 and converted to code page 936 text.
  return utf8_to_gbk(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
} catch (const std::bad_alloc&) {
  return {};
}

int HttpClient::status_code() {
  // No request, or no response yet, gives 0.
  if (!request_handle_ || content_length_ == 0) return 0;
  WideText value;
  if (!http::query_header_text(request_handle_, http::kQueryStatusCode, value)) return 0;
  // The status text read as a decimal number, so text with no digits gives 0.
  return static_cast<int>(read_decimal(narrow(value)));
}

Text HttpClient::status_text() {
  if (!request_handle_ || content_length_ == 0) return {};
  WideText value;
  if (!http::query_header_text(request_handle_, http::kQueryStatusText, value)) return {};
  return narrow(value);
}

Text HttpClient::response_headers() const { return raw_headers_; }

Text HttpClient::response_header(const Text& name) const {
  if (raw_headers_.empty()) return {};
  // The name is folded to lower case for the search; the value loses its leading blanks.
  const auto value = first_header(raw_headers_, lower_ascii(name));
  return value ? Text(skip_leading_blanks(*value)) : Text();
}

Text HttpClient::location(bool resolve) const {
  if (raw_headers_.empty()) return {};
  const auto found = first_header(raw_headers_, "location");
  if (!found) return {};
  const Text value = trim(*found);
  if (!resolve || value.empty()) return value;
  if (value.front() == '/') {
    return Text(current_scheme_ == http::kSchemeHttps ? "https://" : "http://") + connected_host_ + ":" +
           std::to_string(connected_port_) + value;
  }
  if (starts_with_ignoring_case(value, "http://") || starts_with_ignoring_case(value, "https://")) return value;
  const std::size_t slash = current_url_.rfind('/');
  if (slash == Text::npos) return current_url_ + "/" + value;
  return current_url_.substr(0, slash + 1) + value;
}

bool HttpClient::set_timeouts(std::optional<int> resolve_ms, std::optional<int> connect_ms, std::optional<int> send_ms,
                              std::optional<int> receive_ms) {
  if (!session_handle_) return false;
  // A missing value keeps its default; when the session layer refuses the values, no_progress_ms_
  // stays as it was.
  if (!http::set_timeouts(session_handle_, resolve_ms.value_or(10000), connect_ms.value_or(15000),
                          send_ms.value_or(120000), receive_ms.value_or(300000)))
    return false;
  // The longest wait for progress drives each exchange's deadline (send).
  no_progress_ms_ = std::max(send_ms.value_or(120000), receive_ms.value_or(300000));
  return true;
}

bool HttpClient::set_proxy(const Text& server, const Text& user, const Text& password) {
  if (!session_handle_) return false;
  const WideText wide_server = wide(server);
  http::ProxyInfo info;
  // An empty server means no proxy; user and password are then ignored.
  if (!server.empty()) {
    // With a request open, the credentials go on it now; otherwise apply_pending_options sets them
    // on the next request sent.
    if (request_handle_) {
      const WideText wide_user = wide(user);
      const WideText wide_password = wide(password);
      http::set_option(request_handle_, http::kOptionProxyUsername, wide_user.c_str(),
                       static_cast<std::uint32_t>(wide_user.size()));
      http::set_option(request_handle_, http::kOptionProxyPassword, wide_password.c_str(),
                       static_cast<std::uint32_t>(wide_password.size()));
    } else {
      proxy_credentials_pending_ = true;
      proxy_user_ = user;
      proxy_password_ = password;
    }
    info.access_type = http::kAccessTypeNamedProxy;
    // Points into wide_server, which lives until this function returns, so the set_option call
    // below can still read it.
    info.proxy = wide_server.c_str();
    info.bypass = u"";
  } else {
    info.access_type = http::kAccessTypeNoProxy;
  }
  return http::set_option(session_handle_, http::kOptionProxy, &info, sizeof(info));
}

bool HttpClient::set_credentials(const Text& user, const Text& password, int target, int scheme) {
  if (!request_handle_) return false;
  // Target and scheme are passed on to the session layer as plain numbers.
  return http::set_credentials(request_handle_, static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(scheme),
                               wide(user), wide(password));
}

bool HttpClient::set_option(int handle_kind, int option, std::uint32_t value, int size) {
  // Kind 1 is the connection, 2 the request, and any other value the session.
  http::Handle handle = handle_kind == 1 ? connection_handle_ : handle_kind == 2 ? request_handle_ : session_handle_;
  if (!handle) return false;
  return http::set_option(handle, static_cast<std::uint32_t>(option), &value, static_cast<std::uint32_t>(size));
}

// Called without an argument, redirects are allowed.
void HttpClient::allow_redirects(std::optional<bool> allow) { redirects_disabled_ = allow ? !*allow : false; }

template <class Body>
bool HttpClient::exchange(const Text& method, const Text& url, const Body* body, const std::optional<Text>& cookies,
                          const std::optional<Text>& header_lines, const std::optional<Text>& proxy, int attempts) {
  // Every try reopens the request and sets the proxy, headers and cookies again; 0 tries send
  // nothing and return false.
  int status = 0;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (proxy) set_proxy(*proxy, Text(), Text());
    open(method, url);
    if (header_lines) add_header_lines(*header_lines);
    if (cookies) set_cookie(*cookies);
    // A body is sent with keep_existing true and no connection retries.
    if (body)
      send(*body, true, 0);
    else
      send_text();
    status = status_code();
    // A try is repeated only when there was no status, or the status was 504 or 407.
    if (status >= 1 && status != 504 && status != 407) break;
  }
  // Only 200, 301 and 302 count as success; after followed hops this is the last hop's status.
  return status == 200 || status == 301 || status == 302;
}

bool HttpClient::get(const Text& url, std::optional<Text> cookies, std::optional<Text> header_lines,
                     std::optional<Text> proxy, int attempts) {
  // A GET without a body; Text only selects the template's body type.
  return exchange<Text>("GET", url, nullptr, cookies, header_lines, proxy, attempts);
}

bool HttpClient::post_text(const Text& url, const Text& body, std::optional<Text> cookies,
                           std::optional<Text> header_lines, std::optional<Text> proxy, int attempts) {
  return exchange("POST", url, &body, cookies, header_lines, proxy, attempts);
}

bool HttpClient::post_bytes(const Text& url, const Bytes& body, std::optional<Text> cookies,
                            std::optional<Text> header_lines, std::optional<Text> proxy, int attempts) {
  return exchange("POST", url, &body, cookies, header_lines, proxy, attempts);
}

}  // namespace rd
