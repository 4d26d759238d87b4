// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the JSON tests: a compact structural dump of a tree that shows
// kinds (so a Raw is told apart from a String and an Integer from a Real).
#include <string>

#include "json/json_document.h"
#include "json/json_node.h"
#include "platform/codepage.h"

namespace rd::json::testing {

inline std::string utf8(std::u16string_view text) { return from_wide(text, CodePage::Utf8); }

// Kinds: N null, L logical, I integer, F real, S string, R raw; arrays [..],
// objects {name:..}. Scalars show their value text (S its text, L its value).
inline std::string dump(const JsonNode* node) {
  if (!node) return "none";
  switch (node->kind) {
    case JsonKind::Null:
      return "N";
    case JsonKind::Logical:
      return node->value.integer ? "L:true" : "L:false";
    case JsonKind::Integer:
      return "I:" + utf8(node->text_view());
    case JsonKind::Real:
      return "F:" + utf8(node->text_view());
    case JsonKind::String:
      return "S:" + utf8(node->text_view());
    case JsonKind::Raw:
      return "R:" + utf8(node->text_view());
    case JsonKind::Array: {
      std::string out = "[";
      for (std::int32_t k = 0; k < child_count(node); ++k) {
        if (k) out += ",";
        out += dump(child_at(node, k));
      }
      return out + "]";
    }
    case JsonKind::Object: {
      std::string out = "{";
      for (std::int32_t k = 0; k < child_count(node); ++k) {
        const JsonNode* member = member_at(node, k);
        if (k) out += ",";
        out += utf8(member->name_view()) + ":" + dump(member);
      }
      return out + "}";
    }
  }
  return "?";
}

inline JsonNode* root_of(const JsonDocument& doc) { return reinterpret_cast<JsonNode*>(doc.GetHandle()); }
inline std::string dump(const JsonDocument& doc) { return dump(root_of(doc)); }

// A document parsed from UTF-8 source text (converted to UTF-16).
inline JsonDocument parsed(std::string_view utf8_text, bool decode = false) {
  JsonDocument doc;
  doc.ParseW(to_wide(utf8_text, CodePage::Utf8), decode);
  return doc;
}

}  // namespace rd::json::testing
