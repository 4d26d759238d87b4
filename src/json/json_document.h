// SPDX-License-Identifier: MIT
#pragma once
// JsonDocument: a value object holding one counted reference to the root of a
// reference-counted JSON tree. Copies share the tree. Paths such as `RData[0]`,
// `a.b[2].c` or `a\.b` address nodes below the root; an empty path names the root.
//
// Every operation comes in a Text form (code page 936) and a W form (UTF-16).
// Texts are taken up to their first zero unit; texts to parse are whole WideText
// values, whose ending zero unit the parser relies on. Nothing throws: failures
// answer false, 0, -1 (GetKind), empty text or an empty document.
//
// A document and the nodes it reaches are used by one thread at a time; only the
// reference counts are atomic.
//
// Typical use (reading an answer):
//   JsonDocument doc;
//   doc.Reset();
//   doc.Parse(answer);                          // Text in code page 936
//   for (int i = 0; i < doc.GetCount("RData"); ++i)
//     Text item = doc.ToJson("RData[" + std::to_string(i) + "]");
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace rd {

namespace json {
struct JsonNode;
}

enum class JsonKind : std::int32_t {
  Raw = -1,
  Null = 0,
  Real = 1,
  Integer = 2,
  Logical = 3,
  String = 4,
  Array = 5,
  Object = 6,
};

// A node's identity; 0 is none. It carries no reference.
using NodeHandle = std::uintptr_t;

class JsonDocument {
 public:
  JsonDocument() = default;
  ~JsonDocument();
  JsonDocument(const JsonDocument& other);
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(const JsonDocument& other);
  JsonDocument& operator=(JsonDocument&& other) noexcept;

  // --- root ---
  // A new empty Object (on its own) becomes the root; then the text, if given,
  // is parsed into it. True when no text was given or the parse succeeded.
  bool Reset();
  bool Reset(std::string_view text, bool decode_unicode = false);
  bool ResetW();
  bool ResetW(const WideText& text, bool decode_unicode = false);
  void ReleaseRoot();
  NodeHandle GetHandle() const;
  void SetHandle(NodeHandle handle);
  bool IsEmpty() const { return root_ == nullptr; }

  // --- fresh documents (beside this document's root) ---
  JsonDocument NewObject() const;
  JsonDocument NewArray() const;
  JsonDocument NewNull() const;
  JsonDocument NewLogical(bool value) const;
  JsonDocument NewStringW(std::u16string_view text) const;
  JsonDocument NewString(std::string_view text) const;
  JsonDocument NewReal(double value) const;
  JsonDocument NewInteger(std::int64_t value) const;

  // --- parsing: replaces the root's content (an empty document gets an Object root) ---
  bool ParseW(const WideText& text, bool decode_unicode = false);
  bool Parse(std::string_view text, bool decode_unicode = false);

  // --- writing ---
  // Control characters without a short escape are written as they are, so that a
  // document written and parsed back with the default settings holds the same
  // value; after Reset or Parse with decode_unicode they are written as \u00XX,
  // which such a document reads back.
  WideText ToJsonW(std::u16string_view path = {}, bool pretty = false, bool escape = true) const;
  Text ToJson(std::string_view path = {}, bool pretty = false, bool escape = true) const;

  // --- reading ---
  JsonKind GetKind(std::string_view path = {}) const;
  JsonKind GetKindW(std::u16string_view path = {}) const;
  JsonDocument GetParent(std::string_view path = {}) const;
  JsonDocument GetParentW(std::u16string_view path = {}) const;
  std::int32_t GetCount(std::string_view path = {}) const;
  std::int32_t GetCountW(std::u16string_view path = {}) const;

  // --- editing ---
  void DetachRoot();
  bool RemoveMemberW(std::u16string_view path, std::u16string_view name);
  bool RemoveMember(std::string_view path, std::string_view name);
  bool RemoveElement(std::string_view path, std::int64_t index);
  bool RemoveElementW(std::u16string_view path, std::int64_t index);
  void ClearNode(std::string_view path = {});
  void ClearNodeW(std::u16string_view path = {});
  bool SetMember(std::string_view path, std::string_view name, const JsonDocument& source);
  bool SetMemberW(std::u16string_view path, std::u16string_view name, const JsonDocument& source);

  JsonDocument GetMember(std::string_view path, std::string_view name) const;
  JsonDocument GetMemberW(std::u16string_view path, std::u16string_view name) const;
  WideText GetNameW(std::u16string_view path = {}) const;
  Text GetName(std::string_view path = {}) const;

  bool Append(std::string_view path, const JsonDocument& source);
  bool AppendW(std::u16string_view path, const JsonDocument& source);
  bool Insert(std::string_view path, std::int64_t index, const JsonDocument& source);
  bool InsertW(std::u16string_view path, std::int64_t index, const JsonDocument& source);

  JsonDocument GetChild(std::string_view path, std::int64_t index) const;
  JsonDocument GetChildW(std::u16string_view path, std::int64_t index) const;

  bool SetElement(std::string_view path, std::int64_t index, const JsonDocument& source);
  bool SetElementW(std::u16string_view path, std::int64_t index, const JsonDocument& source);

  bool ExistsW(std::u16string_view path) const;
  bool Exists(std::string_view path) const;
  // Shares the node at the path, made if missing.
  JsonDocument GetNode(std::string_view path);
  JsonDocument GetNodeW(std::u16string_view path);

  bool SetString(std::string_view path, std::string_view text);
  bool SetStringW(std::u16string_view path, std::u16string_view text);
  bool SetNullW(std::u16string_view path = {});
  bool SetNull(std::string_view path = {});
  bool SetLogicalW(std::u16string_view path, bool value);
  bool SetLogical(std::string_view path, bool value);
  bool SetRealW(std::u16string_view path, double value);
  bool SetReal(std::string_view path, double value);
  bool SetIntegerW(std::u16string_view path, std::int64_t value);
  bool SetInteger(std::string_view path, std::int64_t value);

  Text GetValueText(std::string_view path = {}) const;
  WideText GetValueTextW(std::u16string_view path = {}) const;
  Text GetString(std::string_view path = {}) const;
  WideText GetStringW(std::u16string_view path = {}) const;
  bool GetLogicalW(std::u16string_view path = {}) const;
  bool GetLogical(std::string_view path = {}) const;
  double GetRealW(std::u16string_view path = {}) const;
  double GetReal(std::string_view path = {}) const;
  std::int64_t GetInteger64W(std::u16string_view path = {}) const;
  std::int64_t GetInteger64(std::string_view path = {}) const;
  std::int32_t GetIntegerW(std::u16string_view path = {}) const;
  std::int32_t GetInteger(std::string_view path = {}) const;

  // For an Object: `names` becomes its member names in member order; the count
  // is returned. Otherwise 0 and `names` is left alone.
  std::int32_t GetMemberNamesW(std::u16string_view path, std::vector<WideText>& names) const;
  std::int32_t GetMemberNames(std::string_view path, std::vector<Text>& names) const;
  // For an Object or Array with children: `children` becomes one sharing document
  // per child; the count is returned. Otherwise 0 and `children` is left alone.
  std::int32_t GetChildrenW(std::u16string_view path, std::vector<JsonDocument>& children) const;
  std::int32_t GetChildren(std::string_view path, std::vector<JsonDocument>& children) const;

  JsonDocument CopyNodeW(std::u16string_view path = {});
  JsonDocument CopyNode(std::string_view path = {});
  bool SortMembersW(std::u16string_view path = {}, bool descending = false);
  bool SortMembers(std::string_view path = {}, bool descending = false);
  bool MergeTextW(std::u16string_view path, const WideText& text, bool decode_unicode = false,
                  bool add_missing = false);
  bool MergeText(std::string_view path, std::string_view text, bool decode_unicode = false, bool add_missing = false);
  bool MergeObject(std::string_view path, const JsonDocument& source);
  bool AppendAll(std::string_view path, const JsonDocument& source);

 private:
  // Takes over the one reference to a node that nothing else holds.
  explicit JsonDocument(json::JsonNode* adopted);
  static JsonDocument sharing(json::JsonNode* node);

  json::JsonNode* resolve(std::u16string_view path) const;
  json::JsonNode* resolve_creating(std::u16string_view path);

  json::JsonNode* root_ = nullptr;
  // The last Reset or Parse with text decoded \u escapes: the writer may use them.
  bool decodes_unicode_ = false;
};

}  // namespace rd
