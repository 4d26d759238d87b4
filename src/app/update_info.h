#pragma once
// Reading the update-information text and deciding whether it offers an update.
#include <string_view>

#include "base/text.h"

namespace rd::app {

// The built-in version the published one is compared with.
inline constexpr char kBuiltInVersion[] = "2.3";

// The values of the update-information text: each is the text between its marker
// and the first "】" after it (empty when either is missing).
struct UpdateInfo {
  bool has_version_marker = false;  // the text holds "版本号：【" at all
  Text version;                     // "版本号：【"
  Text download_url;                // "下载地址：【"
  Text change_log;                  // "更新内容：【", may span several lines
  Text signature;                   // "签名：【": Base64 Ed25519 signature of the download
};

UpdateInfo read_update_info(std::string_view update_text);

// Whether the user is asked to update. A text that could not be fetched (no answer
// or an HTTP error status) or carries no version marker offers nothing; otherwise
// any version that is not byte for byte the built-in one counts as an update (there
// is no ordering of versions).
bool update_offered(bool fetched, const UpdateInfo& info);

// True for an HTTP answer that is not an error (0 = no answer).
inline bool fetch_succeeded(int http_status) { return http_status > 0 && http_status < 400; }

}  // namespace rd::app
