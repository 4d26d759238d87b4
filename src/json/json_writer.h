// SPDX-License-Identifier: MIT
#pragma once
// The JSON writer: a node and everything below it as JSON text in UTF-16.
// Compact by default; the pretty form breaks objects into CR LF lines indented
// with tabs while arrays stay on one line. Numbers and raw texts are written as
// their value texts; strings and names are escaped with a small fixed table. The
// other control units below 0x20 are written as they are, so that the lenient
// reader with its default settings reads back the same value; for a document that
// decodes \u escapes they are written as \u00XX (strict JSON).
#include "base/text.h"
#include "json/json_node.h"

namespace rd::json {

// Empty when `node` is nullptr or storage runs out.
WideText write_json(const JsonNode* node, bool pretty, bool escape, bool unicode_escapes = false);

}  // namespace rd::json
