// SPDX-License-Identifier: MIT
#include "json/json_document.h"

#include <cmath>
#include <limits>

#include "json/json_node.h"
#include "json/json_parser.h"
#include "json/json_path.h"
#include "json/json_writer.h"

namespace rd {

using json::JsonNode;

namespace {

// A setter's target: its content goes, then it takes the new kind.
void become_scalar(JsonNode* node, JsonKind kind) {
  // Dropping the old content first means a node that was an Object or Array loses its children
  // before it turns into a scalar kind.
  json::drop_content(node);
  node->kind = kind;
}

// Merges `source` (both Objects) into `target` member by member: matching object
// members merge in turn, other matching members are replaced by copies, missing
// ones are added when asked. The first false answer ends the merge; an object
// whose members were all passed over answers false.
bool merge_objects(JsonNode* target, const JsonNode* source, bool add_missing) {
  // An explicit stack stands in for recursion, so deep nesting does not grow the call stack. Each
  // frame walks one source object's members by `position`, and `answer` turns true once any member
  // of that object was copied in.
  struct Frame {
    JsonNode* target;
    const JsonNode* source;
    std::int32_t position;
    bool answer;
  };
  std::vector<Frame> frames;
  frames.push_back({target, source, 0, false});
  bool result = false;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    // A finished frame hands its answer to the frame below; a nested object that took nothing ends
    // the whole merge with false, and the outermost frame's answer is the result.
    if (frame.position >= json::child_count(frame.source)) {
      result = frame.answer;
      frames.pop_back();
      if (!frames.empty()) {
        frames.back().answer = result;
        if (!result) return false;
      }
      continue;
    }
    const JsonNode* member = json::member_at(frame.source, frame.position++);
    JsonNode* existing = json::find_member(frame.target, member->name_view(), member->hash);
    // Without add_missing, members absent from the target are skipped and do not set the answer.
    if (!existing && !add_missing) continue;
    // Only when both sides are objects is the merge carried down a level; any other pairing, such
    // as object over number, replaces the target member with a copy.
    if (existing && existing->kind == JsonKind::Object && member->kind == JsonKind::Object) {
      frames.push_back({existing, member, 0, false});
      continue;
    }
    // A copy of the source member replaces the existing one or joins the object.
    JsonNode* copy = json::deep_copy(member);
    // A failed copy or put ends the merge with false; members merged before it stay in the target.
    const bool answer = copy && json::put_member(frame.target, member->name_view(), member->hash, copy);
    if (!answer) {
      json::release(copy);
      return false;
    }
    frame.answer = true;
  }
  return result;
}

// Truncation toward zero; beyond the 64-bit range the value saturates and
// not-a-number gives 0 (a plain conversion would be undefined there).
std::int64_t to_int64_toward_zero(double value) {
  // Examples: 2.9 gives 2, -2.9 gives -2, 1e19 gives the largest int64, and -1e19 the smallest.
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  // 9223372036854775808.0 is 2 to the 63rd, one past the largest int64, and exactly representable
  // as a double.
  if (truncated >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (truncated < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

// --- value semantics ---

JsonDocument::~JsonDocument() { json::release(root_); }

JsonDocument::JsonDocument(const JsonDocument& other) : root_(other.root_), decodes_unicode_(other.decodes_unicode_) {
  // Both documents share the one node and each holds its own reference.
  if (root_) json::add_ref(root_);
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : root_(other.root_), decodes_unicode_(other.decodes_unicode_) {
  other.root_ = nullptr;
}

JsonDocument& JsonDocument::operator=(const JsonDocument& other) {
  // Adding the reference before releasing the old root keeps self-assignment from freeing the node
  // it is about to keep.
  if (other.root_) json::add_ref(other.root_);
  json::release(root_);
  root_ = other.root_;
  decodes_unicode_ = other.decodes_unicode_;
  return *this;
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  // The guard keeps self-move from releasing the root and then clearing it.
  if (this != &other) {
    json::release(root_);
    root_ = other.root_;
    decodes_unicode_ = other.decodes_unicode_;
    other.root_ = nullptr;
  }
  return *this;
}

// Takes over the caller's reference without adding one; the maker functions hand their fresh node
// here.
JsonDocument::JsonDocument(JsonNode* adopted) : root_(adopted) { json::note_held_alone(adopted); }

JsonDocument JsonDocument::sharing(JsonNode* node) {
  // Adds a reference so the document and the tree holding the node each keep it; a null node gives
  // an empty document.
  if (node) json::add_ref(node);
  return JsonDocument(node);
}

// --- resolution ---

JsonNode* JsonDocument::resolve(std::u16string_view path) const {
  // A document without a root resolves nothing, not even the empty path.
  if (!root_) return nullptr;
  path = json::until_zero(path);  // a W path ends at its first zero unit, as every WideText does
  if (path.empty()) return root_;
  JsonNode* node = root_;
  for (const json::PathSegment& segment : json::split_path(path)) {
    // Each segment steps by index or by member name; the first one that misses makes the whole
    // path miss.
    node = segment.is_index ? json::child_at(node, segment.index) : json::find_member(node, segment.name);
    if (!node) return nullptr;
  }
  return node;
}

JsonNode* JsonDocument::resolve_creating(std::u16string_view path) {
  // Unlike resolve, this walk builds whatever is missing: members as nulls, array slots padded
  // with nulls.
  if (!root_) return nullptr;
  path = json::until_zero(path);
  if (path.empty()) return root_;
  JsonNode* node = root_;
  for (const json::PathSegment& segment : json::split_path(path)) {
    if (!segment.is_index) {
      // Each name segment needs an Object at this step and each index segment an Array; when
      // make_container refuses, the walk gives nullptr.
      if (!json::make_container(node, JsonKind::Object)) return nullptr;
      JsonNode* member = json::find_member(node, segment.name);
      if (!member) {
        member = json::new_null(node);
        if (!member) return nullptr;
        // When a fresh member cannot be put in place it is released here, since nothing else holds
        // it.
        if (!json::put_member(node, segment.name, member)) {
          json::release(member);
          return nullptr;
        }
      }
      node = member;
      continue;
    }
    if (!json::make_container(node, JsonKind::Array)) return nullptr;
    if (segment.index < 0 || segment.index >= std::numeric_limits<std::int32_t>::max()) return nullptr;
    // Pads with nulls up to the index: an empty array asked for index 3 gets four nulls, and the
    // node at index 3 is returned.
    while (json::child_count(node) <= segment.index) {
      JsonNode* filler = json::new_null(node);
      if (!filler) return nullptr;
      if (!json::append_child(node, filler)) {
        json::release(filler);
        return nullptr;
      }
    }
    node = json::element_at(node, segment.index);
  }
  return node;
}

// --- root ---

bool JsonDocument::Reset() {
  json::release(root_);
  // The fresh root is an empty Object with no parent; it is null when it cannot be made, and then
  // Reset returns false.
  root_ = json::new_object(nullptr);
  decodes_unicode_ = false;
  return root_ != nullptr;
}

bool JsonDocument::ResetW(const WideText& text, bool decode_unicode) {
  if (!Reset()) return false;
  decodes_unicode_ = decode_unicode;
  // Reset gives a fresh root first, so nothing of the old tree survives; the decode flag is kept
  // after it for later writing.
  return json::parse_json(root_, text.c_str(), text.size(), decode_unicode) == json::kParseOk;
}

bool JsonDocument::Reset(std::string_view text, bool decode_unicode) {
  return ResetW(json::to_wide_936(text), decode_unicode);
}

// Without text it is a plain Reset: an empty Object.
bool JsonDocument::ResetW() { return Reset(); }

void JsonDocument::ReleaseRoot() {
  json::release(root_);
  // With no root, every read answers empty, zero or false, and every write fails until Reset or
  // Parse gives a root again.
  root_ = nullptr;
}

// The handle is the raw root pointer; no reference is added for it.
NodeHandle JsonDocument::GetHandle() const { return reinterpret_cast<NodeHandle>(root_); }

void JsonDocument::SetHandle(NodeHandle handle) {
  // A null handle is ignored, leaving the current root; otherwise the reference is added before
  // the old one is released, so passing the document's own handle keeps the root alive.
  if (!handle) return;
  auto* node = reinterpret_cast<JsonNode*>(handle);
  json::add_ref(node);
  json::release(root_);
  root_ = node;
}

// --- fresh documents ---

JsonDocument JsonDocument::NewObject() const { return JsonDocument(json::new_object(root_)); }
// Each maker's fresh node is adopted by the new document, so that document holds its only
// reference.
JsonDocument JsonDocument::NewArray() const { return JsonDocument(json::new_array(root_)); }
JsonDocument JsonDocument::NewNull() const { return JsonDocument(json::new_null(root_)); }
JsonDocument JsonDocument::NewLogical(bool value) const { return JsonDocument(json::new_logical(root_, value)); }
JsonDocument JsonDocument::NewStringW(std::u16string_view text) const {
  return JsonDocument(json::new_string(root_, text));
}
JsonDocument JsonDocument::NewString(std::string_view text) const { return NewStringW(json::to_wide_936(text)); }
JsonDocument JsonDocument::NewReal(double value) const { return JsonDocument(json::new_real(root_, value)); }
JsonDocument JsonDocument::NewInteger(std::int64_t value) const {
  return JsonDocument(json::new_integer(root_, value));
}

// --- parsing ---

bool JsonDocument::ParseW(const WideText& text, bool decode_unicode) {
  // Unlike ResetW, an existing root is kept and parsed into; a root is made only when there is
  // none.
  if (!root_) root_ = json::new_object(nullptr);
  if (!root_) return false;
  decodes_unicode_ = decode_unicode;
  return json::parse_json(root_, text.c_str(), text.size(), decode_unicode) == json::kParseOk;
}

bool JsonDocument::Parse(std::string_view text, bool decode_unicode) {
  return ParseW(json::to_wide_936(text), decode_unicode);
}

// --- writing ---

WideText JsonDocument::ToJsonW(std::u16string_view path, bool pretty, bool escape) const {
  return json::write_json(resolve(path), pretty, escape, decodes_unicode_);
}

Text JsonDocument::ToJson(std::string_view path, bool pretty, bool escape) const {
  return json::to_text_936(ToJsonW(json::to_wide_936(path), pretty, escape));
}

// --- reading ---

JsonKind JsonDocument::GetKindW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  // Raw is what a path that resolves to nothing answers.
  return node ? node->kind : JsonKind::Raw;
}
JsonKind JsonDocument::GetKind(std::string_view path) const { return GetKindW(json::to_wide_936(path)); }

JsonDocument JsonDocument::GetParentW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  // The root, or a path that resolves to nothing, gives an empty document.
  return sharing(node ? node->parent : nullptr);
}
JsonDocument JsonDocument::GetParent(std::string_view path) const { return GetParentW(json::to_wide_936(path)); }

std::int32_t JsonDocument::GetCountW(std::u16string_view path) const { return json::child_count(resolve(path)); }
std::int32_t JsonDocument::GetCount(std::string_view path) const { return GetCountW(json::to_wide_936(path)); }

JsonDocument JsonDocument::GetMemberW(std::u16string_view path, std::u16string_view name) const {
  // The member is shared, not copied: changes through the returned document show in this one.
  return sharing(json::find_member(resolve(path), json::until_zero(name)));
}
JsonDocument JsonDocument::GetMember(std::string_view path, std::string_view name) const {
  return GetMemberW(json::to_wide_936(path), json::to_wide_936(name));
}

WideText JsonDocument::GetNameW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  // The root, an unnamed node such as an array element, or a missing path all give empty text.
  if (!node || !node->parent || !node->name) return {};
  return WideText(node->name_view());
}
Text JsonDocument::GetName(std::string_view path) const { return json::to_text_936(GetNameW(json::to_wide_936(path))); }

JsonDocument JsonDocument::GetChildW(std::u16string_view path, std::int64_t index) const {
  return sharing(json::child_at(resolve(path), index));
}
JsonDocument JsonDocument::GetChild(std::string_view path, std::int64_t index) const {
  return GetChildW(json::to_wide_936(path), index);
}

bool JsonDocument::ExistsW(std::u16string_view path) const {
  // The empty path resolves to the root, yet it counts as not existing: only a path with segments
  // can exist.
  if (json::split_path(json::until_zero(path)).empty()) return false;
  return resolve(path) != nullptr;
}
bool JsonDocument::Exists(std::string_view path) const { return ExistsW(json::to_wide_936(path)); }

// Unlike the other getters, this builds the path when it is missing, so the document can change.
JsonDocument JsonDocument::GetNodeW(std::u16string_view path) { return sharing(resolve_creating(path)); }
JsonDocument JsonDocument::GetNode(std::string_view path) { return GetNodeW(json::to_wide_936(path)); }

WideText JsonDocument::GetValueTextW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  // Only scalar kinds other than String answer here, with their stored text, such as the decimal
  // form of a number; strings and containers give empty.
  if (!node || node->kind == JsonKind::String || node->kind == JsonKind::Array || node->kind == JsonKind::Object)
    return {};
  return WideText(node->text_view());
}
Text JsonDocument::GetValueText(std::string_view path) const {
  return json::to_text_936(GetValueTextW(json::to_wide_936(path)));
}

WideText JsonDocument::GetStringW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  if (!node || node->kind != JsonKind::String) return {};
  return WideText(node->text_view());
}
Text JsonDocument::GetString(std::string_view path) const {
  return json::to_text_936(GetStringW(json::to_wide_936(path)));
}

bool JsonDocument::GetLogicalW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  // A missing node or any kind other than Logical answers false.
  return node && node->kind == JsonKind::Logical && node->value.integer != 0;
}
bool JsonDocument::GetLogical(std::string_view path) const { return GetLogicalW(json::to_wide_936(path)); }

double JsonDocument::GetRealW(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  if (!node) return 0.0;
  if (node->kind == JsonKind::Real) return node->value.real;
  // Integers are widened to double; every other kind gives 0.0.
  if (node->kind == JsonKind::Integer) return static_cast<double>(node->value.integer);
  return 0.0;
}
double JsonDocument::GetReal(std::string_view path) const { return GetRealW(json::to_wide_936(path)); }

std::int64_t JsonDocument::GetInteger64W(std::u16string_view path) const {
  const JsonNode* node = resolve(path);
  if (!node) return 0;
  if (node->kind == JsonKind::Integer) return node->value.integer;
  // Reals truncate toward zero and saturate, so 3.99 reads as 3.
  if (node->kind == JsonKind::Real) return to_int64_toward_zero(node->value.real);
  return 0;
}
std::int64_t JsonDocument::GetInteger64(std::string_view path) const { return GetInteger64W(json::to_wide_936(path)); }

std::int32_t JsonDocument::GetIntegerW(std::u16string_view path) const {
  // Only the low 32 bits are kept: 4294967297 reads as 1 and 2147483648 as -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetInteger64W(path)));
}
std::int32_t JsonDocument::GetInteger(std::string_view path) const { return GetIntegerW(json::to_wide_936(path)); }

std::int32_t JsonDocument::GetMemberNamesW(std::u16string_view path, std::vector<WideText>& names) const {
  const JsonNode* node = resolve(path);
  // On a missing node or one that is not an Object the vector is left as it was and 0 returned;
  // otherwise it is refilled in member order.
  if (!node || node->kind != JsonKind::Object) return 0;
  const std::int32_t count = json::child_count(node);
  names.clear();
  names.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) names.emplace_back(json::member_at(node, k)->name_view());
  return count;
}
std::int32_t JsonDocument::GetMemberNames(std::string_view path, std::vector<Text>& names) const {
  // Resolves directly rather than through GetMemberNamesW, so each name is converted to code page
  // 936 once.
  const JsonNode* node = resolve(json::to_wide_936(path));
  if (!node || node->kind != JsonKind::Object) return 0;
  const std::int32_t count = json::child_count(node);
  names.clear();
  names.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) names.push_back(json::to_text_936(json::member_at(node, k)->name_view()));
  return count;
}

std::int32_t JsonDocument::GetChildrenW(std::u16string_view path, std::vector<JsonDocument>& children) const {
  JsonNode* node = resolve(path);
  const std::int32_t count = json::child_count(node);
  // A missing or empty node returns 0 and leaves `children` as it was; otherwise each child is
  // shared, not copied.
  if (count <= 0) return 0;
  children.clear();
  children.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) children.push_back(sharing(json::child_at(node, k)));
  return count;
}
std::int32_t JsonDocument::GetChildren(std::string_view path, std::vector<JsonDocument>& children) const {
  return GetChildrenW(json::to_wide_936(path), children);
}

// --- editing ---

void JsonDocument::DetachRoot() {
  // Only a root that hangs in a container is cut loose; a document whose root has no parent is
  // left alone.
  if (!root_ || !root_->parent) return;
  json::detach_from_parent(root_);
  // The container's reference goes with it; this document keeps its own.
  root_->refs.fetch_sub(1, std::memory_order_acq_rel);
}

bool JsonDocument::RemoveMemberW(std::u16string_view path, std::u16string_view name) {
  // The removals, ClearNode and the setters build a missing path before they act, so even a failed
  // removal can leave new null members behind.
  JsonNode* node = resolve_creating(path);
  return node && json::remove_named_member(node, json::until_zero(name));
}
bool JsonDocument::RemoveMember(std::string_view path, std::string_view name) {
  return RemoveMemberW(json::to_wide_936(path), json::to_wide_936(name));
}

bool JsonDocument::RemoveElementW(std::u16string_view path, std::int64_t index) {
  JsonNode* node = resolve_creating(path);
  return node && json::remove_element_at(node, index);
}
bool JsonDocument::RemoveElement(std::string_view path, std::int64_t index) {
  return RemoveElementW(json::to_wide_936(path), index);
}

void JsonDocument::ClearNodeW(std::u16string_view path) {
  if (JsonNode* node = resolve_creating(path)) json::empty_content(node);
}
void JsonDocument::ClearNode(std::string_view path) { ClearNodeW(json::to_wide_936(path)); }

bool JsonDocument::SetMemberW(std::u16string_view path, std::u16string_view name, const JsonDocument& source) {
  JsonNode* node = resolve_creating(path);
  if (!node || !source.root_) return false;
  // The source is copied, never shared, so later changes to either side stay apart; a copy that
  // cannot be put in place is released.
  JsonNode* copy = json::deep_copy(source.root_);
  if (!copy) return false;
  if (!json::put_member(node, json::until_zero(name), copy)) {
    json::release(copy);
    return false;
  }
  return true;
}
bool JsonDocument::SetMember(std::string_view path, std::string_view name, const JsonDocument& source) {
  return SetMemberW(json::to_wide_936(path), json::to_wide_936(name), source);
}

bool JsonDocument::AppendW(std::u16string_view path, const JsonDocument& source) {
  JsonNode* node = resolve_creating(path);
  if (!node || !source.root_) return false;
  JsonNode* copy = json::deep_copy(source.root_);
  if (!copy) return false;
  if (!json::append_child(node, copy)) {
    json::release(copy);
    return false;
  }
  return true;
}
bool JsonDocument::Append(std::string_view path, const JsonDocument& source) {
  return AppendW(json::to_wide_936(path), source);
}

bool JsonDocument::InsertW(std::u16string_view path, std::int64_t index, const JsonDocument& source) {
  JsonNode* node = resolve_creating(path);
  if (!node || !source.root_) return false;
  JsonNode* copy = json::deep_copy(source.root_);
  if (!copy) return false;
  if (!json::insert_child(node, index, copy)) {
    json::release(copy);
    return false;
  }
  return true;
}
bool JsonDocument::Insert(std::string_view path, std::int64_t index, const JsonDocument& source) {
  return InsertW(json::to_wide_936(path), index, source);
}

bool JsonDocument::SetElementW(std::u16string_view path, std::int64_t index, const JsonDocument& source) {
  JsonNode* node = resolve_creating(path);
  if (!node || !source.root_) return false;
  JsonNode* copy = json::deep_copy(source.root_);
  if (!copy) return false;
  bool done = false;
  // Only a non-negative index below the int32 limit, on a node that is or can become an Array, is
  // taken.
  if (json::make_container(node, JsonKind::Array) && index >= 0 && index < std::numeric_limits<std::int32_t>::max()) {
    if (index < json::child_count(node)) {
      done = json::replace_element_at(node, index, copy);
    } else {
      done = true;
      // An index past the end is padded with nulls before the append: a two-element array set at
      // index 4 gets nulls at 2 and 3 and the copy at 4.
      while (done && json::child_count(node) < index) {
        JsonNode* filler = json::new_null(node);
        done = filler && json::append_child(node, filler);
        if (!done) json::release(filler);
      }
      done = done && json::append_child(node, copy);
    }
  }
  // On any failure the copy is released, but fillers already appended stay in the array.
  if (!done) json::release(copy);
  return done;
}
bool JsonDocument::SetElement(std::string_view path, std::int64_t index, const JsonDocument& source) {
  return SetElementW(json::to_wide_936(path), index, source);
}

bool JsonDocument::SetStringW(std::u16string_view path, std::u16string_view text) {
  JsonNode* node = resolve_creating(path);
  if (!node) return false;
  become_scalar(node, JsonKind::String);
  // The text is cut at its first zero unit, as paths and names are.
  json::set_owned_text(node, json::until_zero(text));
  return true;
}
bool JsonDocument::SetString(std::string_view path, std::string_view text) {
  return SetStringW(json::to_wide_936(path), json::to_wide_936(text));
}

bool JsonDocument::SetNullW(std::u16string_view path) {
  JsonNode* node = resolve_creating(path);
  if (!node) return false;
  become_scalar(node, JsonKind::Null);
  json::set_literal_text(node, JsonKind::Null, false);
  return true;
}
bool JsonDocument::SetNull(std::string_view path) { return SetNullW(json::to_wide_936(path)); }

bool JsonDocument::SetLogicalW(std::u16string_view path, bool value) {
  JsonNode* node = resolve_creating(path);
  if (!node) return false;
  become_scalar(node, JsonKind::Logical);
  node->value.integer = value ? 1 : 0;
  json::set_literal_text(node, JsonKind::Logical, value);
  return true;
}
bool JsonDocument::SetLogical(std::string_view path, bool value) { return SetLogicalW(json::to_wide_936(path), value); }

bool JsonDocument::SetRealW(std::u16string_view path, double value) {
  JsonNode* node = resolve_creating(path);
  if (!node) return false;
  become_scalar(node, JsonKind::Real);
  node->value.real = value;
  // The value and its decimal text are both stored, so GetReal and GetValueText agree.
  json::set_owned_text(node, json::decimal_text(value));
  return true;
}
bool JsonDocument::SetReal(std::string_view path, double value) { return SetRealW(json::to_wide_936(path), value); }

bool JsonDocument::SetIntegerW(std::u16string_view path, std::int64_t value) {
  JsonNode* node = resolve_creating(path);
  if (!node) return false;
  become_scalar(node, JsonKind::Integer);
  node->value.integer = value;
  json::set_owned_text(node, json::decimal_text(value));
  return true;
}
bool JsonDocument::SetInteger(std::string_view path, std::int64_t value) {
  return SetIntegerW(json::to_wide_936(path), value);
}

JsonDocument JsonDocument::CopyNodeW(std::u16string_view path) {
  JsonNode* node = resolve_creating(path);
  // The copy stands apart from this tree, and the new document holds its only reference; the path
  // is built when missing.
  return JsonDocument(node ? json::deep_copy(node) : nullptr);
}
JsonDocument JsonDocument::CopyNode(std::string_view path) { return CopyNodeW(json::to_wide_936(path)); }

bool JsonDocument::SortMembersW(std::u16string_view path, bool descending) {
  // Sorting uses plain resolve, so a missing path builds nothing.
  return json::sort_members(resolve(path), descending);
}
bool JsonDocument::SortMembers(std::string_view path, bool descending) {
  return SortMembersW(json::to_wide_936(path), descending);
}

bool JsonDocument::MergeTextW(std::u16string_view path, const WideText& text, bool decode_unicode, bool add_missing) {
  JsonNode* target = resolve_creating(path);
  if (!target) return false;
  // The parsed text goes into a fresh Object of its own before any of it reaches the target, so a
  // text that fails to parse leaves the target untouched.
  JsonNode* parsed = json::new_object(target);
  if (!parsed) return false;
  if (json::parse_json_for_merge(parsed, text.c_str(), text.size(), decode_unicode) != json::kParseOk) {
    json::release(parsed);
    return false;
  }
  bool answer = false;
  if (target->kind == JsonKind::Object && parsed->kind == JsonKind::Object) {
    // Object into object merges member by member; the target only ever takes copies, so `parsed`
    // is released afterwards.
    answer = merge_objects(target, parsed, add_missing);
  } else if (target->parent && target->parent->kind == JsonKind::Object) {
    // The parsed value takes the target's place under its name (which may be
    // empty: the test is for a holding object, not for name storage).
    JsonNode* holder = target->parent;
    answer = json::put_member(holder, target->name_view(), target->hash, parsed);
    // On success the holding object owns `parsed`, so it must not be released here. A target that
    // is the root, or sits in an array, cannot be replaced and gives false.
    if (answer) return true;
  }
  json::release(parsed);
  return answer;
}
bool JsonDocument::MergeText(std::string_view path, std::string_view text, bool decode_unicode, bool add_missing) {
  return MergeTextW(json::to_wide_936(path), json::to_wide_936(text), decode_unicode, add_missing);
}

bool JsonDocument::MergeObject(std::string_view path, const JsonDocument& source) {
  JsonNode* target = resolve_creating(json::to_wide_936(path));
  if (!target || !source.root_ || source.root_->kind != JsonKind::Object) return false;
  // Hold the source: turning the target into an Object may drop it from the tree.
  const JsonDocument held = source;
  const JsonNode* from = held.root_;
  if (!json::make_container(target, JsonKind::Object)) return false;
  const std::int32_t count = json::child_count(from);
  // Each member is copied in, replacing a same-named one whole, nested objects included; the first
  // failure returns false and leaves the members already put in place.
  for (std::int32_t k = 0; k < count; ++k) {
    const JsonNode* member = json::member_at(from, k);
    if (!member) return false;
    JsonNode* copy = json::deep_copy(member);
    if (!copy || !json::put_member(target, member->name_view(), member->hash, copy)) {
      json::release(copy);
      return false;
    }
  }
  return true;
}

bool JsonDocument::AppendAll(std::string_view path, const JsonDocument& source) {
  JsonNode* target = resolve_creating(json::to_wide_936(path));
  if (!target || !source.root_ || source.root_->kind != JsonKind::Array) return false;
  const JsonDocument held = source;
  const JsonNode* from = held.root_;
  if (!json::make_container(target, JsonKind::Array)) return false;
  // Counted once: appending to the source itself must not chase its own tail.
  const std::int32_t count = json::child_count(from);
  for (std::int32_t k = 0; k < count; ++k) {
    // Elements are copied in order and appended after the target's own; a failure stops the loop
    // and keeps what was appended.
    const JsonNode* element = json::element_at(from, k);
    if (!element) return false;
    JsonNode* copy = json::deep_copy(element);
    if (!copy || !json::append_child(target, copy)) {
      json::release(copy);
      return false;
    }
  }
  return true;
}

}  // namespace rd
