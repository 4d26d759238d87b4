/*
 * Parses the update text as GBK bytes, converting each UTF-8 marker to GBK before searching, and
 * decides from the version whether an update is offered.
 */
#include "app/update_info.h"

#include "platform/codepage.h"
#include "web/text_helpers.h"

namespace rd::app {
UpdateInfo read_update_info(std::string_view update_text) {
  const Text close = gbk_from_utf8("】");
  const Text version_marker = gbk_from_utf8("版本号：【");
  UpdateInfo info;
  // Kept apart from version, so an empty 版本号：【】 still counts as present.
  info.has_version_marker = find(update_text, version_marker) != -1;
  info.version = text_between(update_text, version_marker, close);
  info.download_url = text_between(update_text, gbk_from_utf8("下载地址：【"), close);
  info.change_log = text_between(update_text, gbk_from_utf8("更新内容：【"), close);
  info.signature = text_between(update_text, gbk_from_utf8("签名：【"), close);
  return info;
}

bool update_offered(bool fetched, const UpdateInfo& info) {
  if (!fetched || !info.has_version_marker) return false;
  // Example: "2.2" and "2.30" both differ from "2.3", so both are offered.
  return info.version != kBuiltInVersion;
}

}  // namespace rd::app
