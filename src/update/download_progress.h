// SPDX-License-Identifier: MIT
#pragma once
// What the update window shows while the download runs: the four progress values
// and how they are written.
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace rd {

// `value` rounded to `decimals` places, halves away from zero.
double round_half_away(double value, int decimals);
// `value` written like the C format "%.13g": no trailing zeros, no decimal point
// for whole numbers.
Text format_number(double value);

// Code page 936 texts of the labels, and the bar position (0..10000).
struct ProgressView {
  Text speed;                   // 标签_下载速度, e.g. "12.5KB/秒"
  std::optional<int> bar;       // 进度条1; none without a total size
  std::optional<Text> percent;  // 标签_已完成百分比, e.g. "已完成：40%"; none without a total size
  Text size;                    // 标签_总大小, e.g. "3MB"; "0MB" without a total size
};

// The view after a block: `total` is the Content-Length (0 when the server gave
// none), `written` the bytes written so far, `elapsed_ms` the time since the first
// read began (0 counts as 10), `run_bytes` the bytes downloaded in this run. The
// speed is the average since the download began.
ProgressView progress_view(std::uint64_t total, std::uint64_t written, std::uint64_t elapsed_ms,
                           std::uint64_t run_bytes);

}  // namespace rd
