// SPDX-License-Identifier: MIT
// libFuzzer target for the update-information text: the markers read from an
// arbitrary text, and the offer decision. Checked: no offer without the version
// marker or for anything but a dotted number; every value lies inside the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const rd::UpdateInfo info = rd::read_update_info(text);
  const bool offered = rd::update_offered(true, info);
  if (offered && !info.has_version_marker) __builtin_trap();
  // Only a plain dotted number is ever offered, never a text that merely differs.
  if (offered && (info.version.empty() || info.version.find_first_not_of("0123456789.") != std::string::npos))
    __builtin_trap();
  if (rd::update_offered(false, info)) __builtin_trap();
  for (const rd::Text* value : {&info.version, &info.download_url, &info.change_log, &info.signature})
    if (!value->empty() && text.find(*value) == std::string_view::npos) __builtin_trap();
  return 0;
}
