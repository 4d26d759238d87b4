// SPDX-License-Identifier: MIT
#pragma once
// Splitting one fuzz input into several texts: pieces are separated by a zero
// byte, so the seed files stay readable and a piece never holds a zero (the
// parsers' own texts are zero-terminated Text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rd_fuzz {

inline std::vector<std::string> pieces(const std::uint8_t* data, std::size_t size, std::size_t count) {
  std::vector<std::string> out(count);
  std::size_t k = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && k + 1 < count) {
      ++k;
      continue;
    }
    out[k].push_back(static_cast<char>(data[i]));
  }
  return out;
}

}  // namespace rd_fuzz
