// SPDX-License-Identifier: MIT
#pragma once
// The text and encoding helpers with which callers read the services' answers and
// prepare their own texts, all in one include: answer fields, code-page conversion
// (utf8_to_gbk, gbk_to_utf8 and the UTF-16 buffers), script escapes and counting,
// form and Base64 encoding, and the byte shift of remembered credentials. None of
// them changes its arguments and none reports an error.
#include "platform/codepage.h"
#include "web/answer_fields.h"
#include "web/byte_shift.h"
#include "web/form_encoding.h"
#include "web/script_text.h"
#include "web/utf16_buffer.h"
