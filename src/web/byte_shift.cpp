// SPDX-License-Identifier: MIT
#include "web/byte_shift.h"

namespace rd {

Text shift_text_bytes(std::string_view text, int offset, int mode) {
  const int step = (offset % 256 + 256) % 256;
  Text out;
  out.reserve(text.size());
  for (const char c : text) {
    const int b = static_cast<unsigned char>(c);
    const int shifted = (mode == 1 ? b + step : b - step + 256) % 256;
    if (shifted == 0) break;  // the text ends at its first zero byte
    out.push_back(static_cast<char>(shifted));
  }
  return out;
}

}  // namespace rd
