// SPDX-License-Identifier: MIT
#pragma once
// MD5 (RFC 1321) over bytes, through OpenSSL.
#include "base/text.h"

namespace rd {

// The digest of `bytes` as 32 lower-case hexadecimal digits; empty text if the
// digest could not be computed.
Text md5_hex(std::string_view bytes);

}  // namespace rd
