// SPDX-License-Identifier: MIT
#pragma once
// Conversions between code pages and UTF-16. Every conversion names its code page.
// Code page 936 is Windows code page 936 exactly (ICU "windows-936-2000"): 0x80 is
// the euro sign and a character the code page lacks becomes "?". The "system ANSI
// code page" is 936, the code page of the system's users, whatever the host's
// locale is.
#include "base/text.h"

namespace rd {

enum class CodePage { Gbk936 = 936, Utf8 = 65001, SystemAnsi = 0 };

// Decodes `bytes` in `cp` into UTF-16. Malformed input becomes U+FFFD per bad
// sequence, as the platform's standard conversion does.
WideText to_wide(std::string_view bytes, CodePage cp);
// Encodes UTF-16 in `cp`; unmappable characters (and lone surrogates) become "?".
Text from_wide(std::u16string_view wide, CodePage cp);

// The two conversions between code page 936 and UTF-8, over the whole text (a zero
// byte is a character like any other). These are the names for them everywhere.
inline Text utf8_to_gbk(std::string_view utf8) { return from_wide(to_wide(utf8, CodePage::Utf8), CodePage::Gbk936); }
inline Utf8Text gbk_to_utf8(std::string_view gbk) { return from_wide(to_wide(gbk, CodePage::Gbk936), CodePage::Utf8); }

}  // namespace rd
