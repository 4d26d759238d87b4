// SPDX-License-Identifier: MIT
#pragma once
// Zero-terminated UTF-16 buffers made from and read into a code page.
#include "base/text.h"
#include "platform/codepage.h"

namespace rd {

// UTF-16 buffer of `text` decoded in `code_page` (UTF-8 when not given).
WideText to_utf16(std::string_view text, CodePage code_page = CodePage::Utf8);
// `buffer` up to its first zero unit, encoded in `code_page` (the system ANSI code
// page, 936, when not given).
Text from_utf16(std::u16string_view buffer, CodePage code_page = CodePage::SystemAnsi);

}  // namespace rd
