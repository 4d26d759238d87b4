// SPDX-License-Identifier: MIT
#pragma once
// The byte shift that keeps the remembered account and password out of plain
// sight in the settings file.
#include "base/text.h"

namespace rd {

// Adds (mode 1) or subtracts (any other mode) `offset` to every byte, modulo 256;
// the result ends at the first byte that became zero.
Text shift_text_bytes(std::string_view text, int offset, int mode);

}  // namespace rd
