// SPDX-License-Identifier: MIT
#pragma once
// What the workspace tests share: UTF-16 text shown as UTF-8 in failure messages,
// and a temporary folder removed at the end.
#include <stdlib.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rd::test {

inline std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

inline std::string utf8(const std::vector<std::u16string>& texts) {
  std::string out = "[";
  for (const auto& t : texts) out += (out.size() > 1 ? "|" : "") + utf8(t);
  return out + "]";
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rd-workspace-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace rd::test
