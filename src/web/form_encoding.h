// SPDX-License-Identifier: MIT
#pragma once
// Encoders of request bodies and header values: form values and Base64.
#include "base/text.h"

namespace rd {

// Percent-encoding of free text as UTF-8 for form bodies: "-", ".", digits and
// ASCII letters stay, every other byte becomes %XX (upper-case hex).
Text encode_form_value(std::string_view text);

// encode_form_value over UTF-8 bytes as they are (user text, which never passes
// code page 936). For any text code page 936 can hold,
// encode_form_value_utf8(gbk_to_utf8(t)) == encode_form_value(t).
Text encode_form_value_utf8(std::string_view utf8);

// Standard Base64 with "=" padding over the bytes of `text`.
Text base64_encode(std::string_view text);

}  // namespace rd
