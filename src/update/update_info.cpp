// SPDX-License-Identifier: MIT
#include "update/update_info.h"

#include <algorithm>
#include <string>
#include <vector>

#include "web/text_helpers.h"

namespace rd {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The numbers of a version as digit runs without leading zeros ("0" stays "").
std::optional<std::vector<std::string_view>> version_numbers(std::string_view v) {
  std::vector<std::string_view> numbers;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < v.size() && is_digit(v[end])) ++end;
    if (end == start) return std::nullopt;  // empty number, or something that is not a digit
    std::string_view n = v.substr(start, end - start);
    while (!n.empty() && n.front() == '0') n.remove_prefix(1);
    numbers.push_back(n);
    if (end == v.size()) return numbers;
    if (v[end] != '.') return std::nullopt;
    start = end + 1;
  }
}

// Numbers of any length compare without overflow: the longer digit run is the
// larger, and runs of one length compare as text.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<std::uint64_t> decimal(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;  // 19 digits always fit
  std::uint64_t n = 0;
  for (char c : v) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The markers in code page 936, as the update text holds them; spelled as bytes, so
// that reading the text at start-up needs no code page converter.
constexpr char kClose[] = "\xA1\xBF";                                                    // 】
constexpr char kVersionMarker[] = "\xB0\xE6\xB1\xBE\xBA\xC5\xA3\xBA\xA1\xBE";            // 版本号：【
constexpr char kDownloadMarker[] = "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xA3\xBA\xA1\xBE";   // 下载地址：【
constexpr char kChangeLogMarker[] = "\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD\xA3\xBA\xA1\xBE";  // 更新内容：【
constexpr char kSignatureMarker[] = "\xC7\xA9\xC3\xFB\xA3\xBA\xA1\xBE";                  // 签名：【
constexpr char kSizeMarker[] = "\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1\xA3\xBA\xA1\xBE";       // 文件大小：【

bool is_ascii_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The version without the white space a hand-edited text leaves around it (a
// trailing space, the line end before "】", full-width spaces).
Text trimmed_version(std::string_view v) {
  Text t(v);
  for (;;) {
    std::string_view rest = t;
    while (!rest.empty() && is_ascii_white(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_ascii_white(rest.back())) rest.remove_suffix(1);
    Text next = trim(rest);  // ASCII and full-width spaces, by whole characters
    if (next == t) return t;
    t = std::move(next);
  }
}

}  // namespace

UpdateInfo read_update_info(std::string_view update_text) {
  UpdateInfo info;
  info.has_version_marker = find(update_text, kVersionMarker) != -1;
  info.version = trimmed_version(text_between(update_text, kVersionMarker, kClose));
  info.download_url = text_between(update_text, kDownloadMarker, kClose);
  info.change_log = text_between(update_text, kChangeLogMarker, kClose);
  info.signature = text_between(update_text, kSignatureMarker, kClose);
  info.published_size = decimal(text_between(update_text, kSizeMarker, kClose));
  return info;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = version_numbers(a);
  const auto y = version_numbers(b);
  if (!x || !y) return std::nullopt;
  const std::size_t count = std::max(x->size(), y->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view p = i < x->size() ? (*x)[i] : std::string_view();
    const std::string_view q = i < y->size() ? (*y)[i] : std::string_view();
    if (const int c = compare_numbers(p, q); c != 0) return c;
  }
  return 0;
}

bool update_offered(bool fetched, const UpdateInfo& info) {
  if (!fetched || !info.has_version_marker) return false;
  const auto order = compare_versions(info.version, kBuiltInVersion);
  return order && *order > 0;
}

Text download_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const std::size_t path = url.find('/');
    if (path == std::string_view::npos) return {};  // an authority alone names no file
    url.remove_prefix(path);
  }
  const std::size_t slash = url.rfind('/');
  return Text(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace rd
