// SPDX-License-Identifier: MIT
#pragma once
// Paths into a JSON tree: `a.b[2][0].c`, `RData[0]`, `a\.b` (a backslash makes the
// next `.`, `[`, `]` or `\` an ordinary character of the name).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rd::json {

struct PathSegment {
  bool is_index = false;
  std::int64_t index = 0;
  std::u16string name;

  bool operator==(const PathSegment&) const = default;
};

std::vector<PathSegment> split_path(std::u16string_view path);

}  // namespace rd::json
