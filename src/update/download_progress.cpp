// SPDX-License-Identifier: MIT
#include "update/download_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/codepage.h"

namespace rd {

double round_half_away(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round takes halves away from zero
}

Text format_number(double value) {
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.13g", value);
  return buffer;
}

ProgressView progress_view(std::uint64_t total, std::uint64_t written, std::uint64_t elapsed_ms,
                           std::uint64_t run_bytes) {
  if (elapsed_ms == 0) elapsed_ms = 10;
  ProgressView view;
  // The average speed in KB per second, taken over the whole run: 51200 bytes in 2000 ms give
  // 51200 * 1000 / 1024 / 2000 = 25, shown as "25KB/秒".
  const double kb_per_s = static_cast<double>(run_bytes) * 1000.0 / 1024.0 / static_cast<double>(elapsed_ms);
  view.speed = format_number(round_half_away(kb_per_s, 2)) + utf8_to_gbk("KB/秒");
  // 3145728 bytes give 3, written "3MB".
  view.size = format_number(round_half_away(static_cast<double>(total) / 1048576.0, 2)) + "MB";
  // Without a total size there is nothing to divide by: bar and percentage stay.
  if (total > 0) {
    // The 128-bit product keeps written * 10000 from overflowing. The bar is capped at 10000 when
    // more bytes arrive than announced: 400 of 1000 gives 4000.
    const unsigned __int128 part = static_cast<unsigned __int128>(written) * 10000u / total;
    view.bar = static_cast<int>(std::min<unsigned __int128>(part, 10000u));
    // Rounded to a whole percent, with no cap: 399 of 1000 gives 39.9, shown as "40%".
    const double percent = static_cast<double>(written) / static_cast<double>(total) * 100.0;
    view.percent = utf8_to_gbk("已完成：") + format_number(round_half_away(percent, 0)) + "%";
  }
  return view;
}

}  // namespace rd
