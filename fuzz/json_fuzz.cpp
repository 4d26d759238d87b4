// SPDX-License-Identifier: MIT
// libFuzzer target for the JSON document: ParseW, Parse and MergeText on arbitrary
// text, the writer on whatever they built, and a differential check: for inputs
// that RapidJSON accepts as strict JSON, the parsed tree must equal RapidJSON's,
// and the writer's compact output must be strict JSON that reads back as it.
// Every input is also parsed by the strict route and by the lenient scan alone,
// which must build the same tree.
//
// Input: one mode byte, then the text.
//   bit 0: the text is raw UTF-16LE units (else UTF-8, converted)
//   bit 1: decode \u escapes
//   bit 2: MergeText adds missing members
//
// Known differences the comparison allows (the lenient parser's own rules):
//   - numbers: Integer when there is no '.', 'e' or 'E' and the value fits 64 bits,
//     else Real; compared by value against RapidJSON's number kinds;
//   - a quoted text at the top level is taken verbatim (not unescaped);
//   - member names are trimmed of CR, LF, TAB and space, and a repeated name
//     replaces the earlier member in place: inputs whose names RapidJSON keeps
//     apart for these reasons are not compared;
//   - a decoded \u0000 ends a string or name;
//   - an object as the value of a member with an empty name is refused (-4);
//   - numbers RapidJSON 1.1.0 misreads (some large exponents): there the
//     correctly rounded reading of the number's text decides;
//   - a top-level number beyond a double's range is infinity, its text "null".
// RapidJSON 1.1.0 offsets null pointers in its internal stack; that is the peer's
// own undefined behaviour, not ours, so only its code is left unchecked.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("undefined"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/json_document.h"
#include "json/json_node.h"
#include "json/json_parser.h"
#include "platform/codepage.h"

namespace {

using rd::JsonKind;
using rd::json::JsonNode;
using RapidUtf16 = rapidjson::UTF16<char16_t>;
using RapidDocument = rapidjson::GenericDocument<RapidUtf16>;
using RapidValue = rapidjson::GenericValue<RapidUtf16>;

[[noreturn]] void mismatch() { __builtin_trap(); }

std::u16string_view until_zero(const char16_t* text, std::size_t size) {
  std::u16string_view view(text, size);
  const std::size_t zero = view.find(u'\0');
  return zero == std::u16string_view::npos ? view : view.substr(0, zero);
}

bool is_trim_unit(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Whether RapidJSON's tree holds something the lenient parser reads differently
// by design: names that trimming, zero units or repetition would change, or an
// object under an empty name.
bool has_known_difference(const RapidValue& value, int depth) {
  if (depth > 1000) return true;
  if (value.IsArray()) {
    for (const RapidValue& element : value.GetArray())
      if (has_known_difference(element, depth + 1)) return true;
    return false;
  }
  if (!value.IsObject()) return false;
  std::vector<std::u16string_view> names;
  for (const auto& member : value.GetObject()) {
    const std::u16string_view name(member.name.GetString(), member.name.GetStringLength());
    if (name.find(u'\0') != std::u16string_view::npos) return true;
    if (!name.empty() && (is_trim_unit(name.front()) || is_trim_unit(name.back()))) return true;
    if (name.empty() && member.value.IsObject()) return true;
    for (std::u16string_view seen : names)
      if (seen == name) return true;
    names.push_back(name);
    if (has_known_difference(member.value, depth + 1)) return true;
  }
  return false;
}

// Whether a Real's value is the correctly rounded value of its number text.
bool reads_as(const JsonNode* real) {
  std::string ascii;
  for (char16_t c : real->text_view()) ascii.push_back(static_cast<char>(c));
  double reference = 0;
  const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), reference);
  if (result.ec == std::errc::result_out_of_range) return std::isinf(real->value.real) || real->value.real == 0;
  return result.ec == std::errc() && result.ptr == ascii.data() + ascii.size() && reference == real->value.real;
}

// The whole input, for the top-level number rule below.
std::u16string_view top_source;

// Whether the top-level source text is a number beyond a double's range. A number
// at the top level keeps its formatted value as text, not its source, and JSON has
// no infinity: an overflowing top-level number reads as infinity written "null".
bool top_number_overflows(const JsonNode* real) {
  if (!std::isinf(real->value.real)) return false;
  std::string ascii;
  for (char16_t c : top_source)
    if (!is_trim_unit(c)) ascii.push_back(static_cast<char>(c));
  double reference = 0;
  const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), reference);
  return result.ec == std::errc::result_out_of_range && result.ptr == ascii.data() + ascii.size();
}

void compare(const JsonNode* ours, const RapidValue& theirs, bool top) {
  if (!ours) mismatch();
  switch (theirs.GetType()) {
    case rapidjson::kNullType:
      if (ours->kind != JsonKind::Null) mismatch();
      return;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      if (ours->kind != JsonKind::Logical || (ours->value.integer != 0) != theirs.GetBool()) mismatch();
      return;
    case rapidjson::kNumberType:
      if (ours->kind == JsonKind::Integer) {
        if (theirs.IsInt64()) {
          if (ours->value.integer != theirs.GetInt64()) mismatch();
        } else if (static_cast<double>(ours->value.integer) != theirs.GetDouble()) {
          mismatch();  // RapidJSON reads -0 as a double
        }
      } else if (ours->kind == JsonKind::Real) {
        // RapidJSON 1.1.0 misreads some numbers with large exponents (0e308 gives
        // infinity, 1e307 is one unit off, 18e307 gives NaN): where the two
        // differ, the library's correctly rounded reading of our kept source
        // text decides.
        if (ours->value.real != theirs.GetDouble() && !reads_as(ours) && !(top && top_number_overflows(ours)))
          mismatch();
      } else {
        mismatch();
      }
      return;
    case rapidjson::kStringType: {
      if (ours->kind != JsonKind::String) mismatch();
      const std::u16string_view text = until_zero(theirs.GetString(), theirs.GetStringLength());
      if (top && text.find(u'\\') != std::u16string_view::npos) return;  // verbatim at the top level
      if (top) {
        // The verbatim text equals RapidJSON's only where nothing was escaped.
        if (ours->text_view() != std::u16string_view(theirs.GetString(), theirs.GetStringLength())) return;
      }
      if (ours->text_view() != text) mismatch();
      return;
    }
    case rapidjson::kArrayType: {
      if (ours->kind != JsonKind::Array) mismatch();
      if (rd::json::child_count(ours) != static_cast<std::int32_t>(theirs.Size())) mismatch();
      for (rapidjson::SizeType k = 0; k < theirs.Size(); ++k) compare(rd::json::element_at(ours, k), theirs[k], false);
      return;
    }
    case rapidjson::kObjectType: {
      if (ours->kind != JsonKind::Object) mismatch();
      if (rd::json::child_count(ours) != static_cast<std::int32_t>(theirs.MemberCount())) mismatch();
      std::int32_t position = 0;
      for (const auto& member : theirs.GetObject()) {
        const JsonNode* mine = rd::json::member_at(ours, position++);
        if (!mine) mismatch();
        if (mine->name_view() != std::u16string_view(member.name.GetString(), member.name.GetStringLength()))
          mismatch();
        compare(mine, member.value, false);
      }
      return;
    }
  }
}

// Whether two trees are the same: kinds, values, value texts, names, order.
// Iterative: fuzz inputs nest deeply.
bool same_tree(const JsonNode* a, const JsonNode* b) {
  std::vector<std::pair<const JsonNode*, const JsonNode*>> pending{{a, b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind != y->kind || x->text_view() != y->text_view() || x->name_view() != y->name_view()) return false;
    if (x->kind == JsonKind::Logical || x->kind == JsonKind::Integer) {
      if (x->value.integer != y->value.integer) return false;
    } else if (x->kind == JsonKind::Real) {
      if (!(x->value.real == y->value.real || (std::isnan(x->value.real) && std::isnan(y->value.real)))) return false;
    }
    const std::int32_t count = rd::json::child_count(x);
    if (count != rd::json::child_count(y)) return false;
    for (std::int32_t k = 0; k < count; ++k) pending.emplace_back(rd::json::child_at(x, k), rd::json::child_at(y, k));
  }
  return true;
}

// parse_json tries a strict route first: it must agree with the lenient scan
// alone on every text, into a fresh root and into one that held an array.
void check_routes(const rd::WideText& text, bool decode) {
  for (const bool array_root : {false, true}) {
    JsonNode* strict = array_root ? rd::json::new_array(nullptr) : rd::json::new_object(nullptr);
    JsonNode* scan = array_root ? rd::json::new_array(nullptr) : rd::json::new_object(nullptr);
    const std::int32_t strict_code = rd::json::parse_json(strict, text.c_str(), text.size(), decode);
    const std::int32_t scan_code = rd::json::parse_json_scan_only(scan, text.c_str(), text.size(), decode);
    if (strict_code != scan_code || !same_tree(strict, scan)) mismatch();
    rd::json::release(strict);
    rd::json::release(scan);
  }
}

void exercise_writer(const rd::JsonDocument& doc) {
  const rd::WideText compact = doc.ToJsonW();
  const rd::WideText pretty = doc.ToJsonW(u"", true, false);
  (void)compact;
  (void)pretty;
  std::vector<rd::JsonDocument> children;
  if (doc.GetChildrenW(u"", children) > 0) (void)children.back().ToJson();
  (void)doc.GetCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const bool raw_units = mode & 1;
  const bool decode = mode & 2;
  const bool add_missing = mode & 4;

  rd::WideText text;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (raw_units) {
    for (std::size_t k = 0; k + 1 < size; k += 2) text.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
  } else {
    text = rd::to_wide(bytes, rd::CodePage::Utf8);
  }

  check_routes(text, decode);

  // ParseW, and the differential check against RapidJSON.
  rd::JsonDocument doc;
  const bool ok = doc.ParseW(text, decode);
  exercise_writer(doc);
  if (!raw_units && text.find(u'\0') == rd::WideText::npos) {
    RapidDocument rapid;
    rapid.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(text.c_str());
    if (!rapid.HasParseError() && !has_known_difference(rapid, 0)) {
      rd::JsonDocument decoded;
      if (!decoded.ParseW(text, true)) mismatch();
      top_source = text;
      const auto* tree = reinterpret_cast<const JsonNode*>(decoded.GetHandle());
      compare(tree, rapid, true);
      // Round trip: the compact escaped output of a tree read from strict JSON is
      // strict JSON again (no raw control units, every string quoted) and reads
      // back as the same tree. An infinite top-level number is written "null".
      if (!(tree->kind == JsonKind::Real && std::isinf(tree->value.real))) {
        const rd::WideText written = decoded.ToJsonW();
        RapidDocument again;
        again.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag>(written.c_str());
        if (again.HasParseError()) mismatch();
        top_source = written;
        compare(tree, again, false);
      }
    }
  }
  (void)ok;

  // Parse from code page 936 bytes.
  rd::JsonDocument from_text;
  from_text.Parse(bytes, decode);
  exercise_writer(from_text);

  // MergeText into an object, into a member and into an array element.
  rd::JsonDocument target;
  target.Reset("{'a':{'x':1,'y':[1,2]},'b':[true,{'c':null}],'s':'t'}");
  target.MergeTextW(u"", text, decode, add_missing);
  target.MergeTextW(u"a", text, decode, add_missing);
  target.MergeTextW(u"b[1]", text, decode, add_missing);
  target.MergeText("s", bytes, decode, add_missing);
  exercise_writer(target);
  (void)target.CopyNode().ToJsonW();
  return 0;
}
