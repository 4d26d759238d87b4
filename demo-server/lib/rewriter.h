// SPDX-License-Identifier: MIT
#pragma once
// The demo "rewriting": a deterministic synonym substitution over a built-in table
// of common Chinese and English words. Everything not in the table (punctuation,
// line breaks, digits, other words) is kept as it is.
#include <string>
#include <string_view>

namespace demo {

std::string rewrite_text(std::string_view utf8);

// Credits a rewrite of `utf16_units` characters costs: one per started hundred.
long long rewrite_cost(size_t utf16_units);

}  // namespace demo
