// SPDX-License-Identifier: MIT
#pragma once
// Reading the update-information text and deciding whether it offers an update.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace rd {

// The built-in version the published one is compared with: the project's version
// (CMake's project()).
inline constexpr char kBuiltInVersion[] = REWRITE_DESK_VERSION;
// The longest update-information text read: room for a long change log.
inline constexpr std::size_t kMaxUpdateTextBytes = 1024 * 1024;

// The values of the update-information text: each is the text between its marker
// and the first "】" after it (empty when either is missing).
struct UpdateInfo {
  bool has_version_marker = false;  // the text holds "版本号：【" at all
  Text version;                     // "版本号：【", without white space at either end
  Text download_url;                // "下载地址：【"
  Text change_log;                  // "更新内容：【", may span several lines
  // "签名：【": Base64 Ed25519 signature of the statement that binds the version,
  // the download's file name and its SHA-256 digest (platform/update_signature.h).
  Text signature;
  // "文件大小：【", optional: the download's size in bytes as decimal digits; none
  // when the marker is missing or its value is not such a number.
  std::optional<std::uint64_t> published_size;
};

UpdateInfo read_update_info(std::string_view update_text);

// Compares two versions number by number ("2.10" is newer than "2.9"; a missing
// number counts as 0, so "2.3" equals "2.3.0"; leading zeros do not count). A
// version is one or more runs of the digits 0-9 separated by single dots, nothing
// else (no spaces, signs or letters). Negative, 0 or positive as `a` is older,
// equal or newer than `b`; none when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether the user is asked to update: only when the text was fetched (an answer
// without an HTTP error status), carries the version marker, and its version is
// well formed and newer than the built-in one. An older or equal version, or one
// that is not a version at all, offers nothing: the login window shows.
bool update_offered(bool fetched, const UpdateInfo& info);

// True for an HTTP answer that is not an error (0 = no answer).
inline bool fetch_succeeded(int http_status) { return http_status > 0 && http_status < 400; }

// The file name a download address names: the last segment of its path, without
// query or fragment (empty when the path ends in "/" or has no segment).
Text download_file_name(std::string_view url);

}  // namespace rd
