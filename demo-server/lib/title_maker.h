// SPDX-License-Identifier: MIT
#pragma once
// Title suggestions built deterministically from the keywords the demo title
// service knows.
#include <string>
#include <vector>

namespace demo {

// The known keywords among `keywords` (trimmed, in order, each once).
std::vector<std::string> known_keywords(const std::vector<std::string>& keywords);

// Titles for kind 1 (many, for inspiration) or kind 2 (few, catchy), from the known
// keywords in order; empty when none is known.
std::vector<std::string> make_titles(const std::vector<std::string>& keywords, int kind);

}  // namespace demo
