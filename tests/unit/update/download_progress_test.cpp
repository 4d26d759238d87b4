// SPDX-License-Identifier: MIT
#include "update/download_progress.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace rd {
namespace {

TEST(DownloadProgress, NumbersAreWrittenLikePercentG13) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{12.5, "12.5"},
               {40, "40"},
               {3, "3"},
               {0, "0"},
               {-0.0, "0"},
               {0.1 + 0.2, "0.3"},
               {1234567.891, "1234567.891"},
               {1e15, "1e+15"},
               {117.74, "117.74"}};
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
  EXPECT_EQ(round_half_away(0.125, 2), 0.13);
  EXPECT_EQ(round_half_away(-0.125, 2), -0.13);
  EXPECT_EQ(round_half_away(2.5, 0), 3);
  EXPECT_EQ(round_half_away(1.4999, 0), 1);
}

TEST(DownloadProgress, LabelsAndBar) {
  struct Case {
    std::uint64_t total, written, ms, run;
    const char* speed;
    int bar;              // -1: unchanged
    const char* percent;  // nullptr: unchanged
    const char* size;
  } cases[] = {
      // 12800 bytes in a second: 12.5 KB/s.
      {3145728, 1258292, 1000, 12800, "12.5KB/秒", 4000, "已完成：40%", "3MB"},
      // Halves go away from zero: 0.125 KB/s and 0.5 %.
      {200, 1, 1000, 128, "0.13KB/秒", 50, "已完成：1%", "0MB"},
      // The bar is cut towards zero, the percentage rounded.
      {3, 2, 1000, 1024, "1KB/秒", 6666, "已完成：67%", "0MB"},
      {123456789, 123456789, 2000, 123456789, "60281.64KB/秒", 10000, "已完成：100%", "117.74MB"},
      {1572864, 0, 5, 0, "0KB/秒", 0, "已完成：0%", "1.5MB"},
      // An elapsed time of 0 counts as 10 ms.
      {1048576, 1024, 0, 1024, "100KB/秒", 9, "已完成：0%", "1MB"},
      // Without a Content-Length: bar and percentage stay, the size shows 0MB.
      {0, 20480, 100, 20480, "200KB/秒", -1, nullptr, "0MB"},
  };
  for (const Case& c : cases) {
    const ProgressView v = progress_view(c.total, c.written, c.ms, c.run);
    EXPECT_EQ(v.speed, utf8_to_gbk(c.speed)) << c.speed;
    EXPECT_EQ(v.size, c.size) << c.size;
    if (c.bar < 0) {
      EXPECT_FALSE(v.bar);
    } else {
      EXPECT_EQ(v.bar, c.bar) << c.total << " " << c.written;
    }
    if (!c.percent) {
      EXPECT_FALSE(v.percent);
    } else {
      EXPECT_EQ(v.percent, utf8_to_gbk(c.percent));
    }
  }
}

}  // namespace
}  // namespace rd
