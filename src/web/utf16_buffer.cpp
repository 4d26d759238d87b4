// SPDX-License-Identifier: MIT
#include "web/utf16_buffer.h"

namespace rd {

WideText to_utf16(std::string_view text, CodePage code_page) { return to_wide(text, code_page); }

Text from_utf16(std::u16string_view buffer, CodePage code_page) {
  // The buffer is zero-terminated: nothing after the first zero unit belongs to it.
  const std::size_t end = buffer.find(u'\0');
  return from_wide(buffer.substr(0, end), code_page);
}

}  // namespace rd
