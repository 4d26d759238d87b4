// SPDX-License-Identifier: MIT
#include "json/json_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rd::json {
namespace {

// The second character of the escape for each ASCII unit, or 0 for none.
struct EscapeTable {
  char16_t second[128] = {};
  constexpr EscapeTable() {
    second[u'"'] = u'"';
    second[u'\\'] = u'\\';
    second[u'/'] = u'/';
    second[0x08] = u'b';
    second[0x09] = u't';
    second[0x0A] = u'n';
    second[0x0D] = u'r';
    second[0x0C] = u'f';
  }
  // Whether `unit` may be written escaped: the table's units and every other unit
  // below 0x20 (as \u00XX when the reader decodes \u escapes). Units below 64 are looked up in one word of bits.
  static constexpr std::uint64_t kBelow64 = 0xFFFFFFFFull | (1ull << u'"') | (1ull << u'/');
  static constexpr bool needs_escape(char16_t unit) {
    return unit < 64 ? ((kBelow64 >> unit) & 1) != 0 : unit == u'\\';
  }
};
constexpr EscapeTable kEscapes;
constexpr bool escape_bits_agree_with_table() {
  for (char16_t c = 0; c < 128; ++c)
    if (EscapeTable::needs_escape(c) != (c < 0x20 || kEscapes.second[c] != 0)) return false;
  return true;
}
static_assert(escape_bits_agree_with_table());

#if defined(__SSE2__)
// Position of the first unit in [p, end) that needs an escape: '"', '\\', '/'
// or a unit below 0x20.
inline const char16_t* find_escape_candidate(const char16_t* p, const char16_t* end) {
  for (; p + 8 <= end; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'/')));
    const int mask = _mm_movemask_epi8(hit);
    if (mask) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
  while (p < end && !kEscapes.needs_escape(*p)) ++p;
  return p;
}
#else
inline const char16_t* find_escape_candidate(const char16_t* p, const char16_t* end) {
  while (p < end && !kEscapes.needs_escape(*p)) ++p;
  return p;
}
#endif

// A growable UTF-16 buffer for one call, written in place inside the result
// string. It starts at the size of this thread's previous output, so a program
// that writes similar documents again and again grows it rarely.
class OutputBuffer {
 public:
  OutputBuffer() {
    const std::size_t start = std::min<std::size_t>(std::max<std::size_t>(size_hint(), 256), std::size_t{1} << 26);
    try {
      text_.reserve(start);
    } catch (const std::exception&) {
      // The previous output's size is only a hint: without that much storage,
      // start small and grow as the text needs.
      try {
        text_.reserve(256);
      } catch (const std::exception&) {
        failed_ = true;
      }
    }
  }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  bool failed() const { return failed_; }

  WideText take() {
    text_.resize(size_);
    size_hint() = size_ + size_ / 8;
    return std::move(text_);
  }

  // Room for `extra` more units.
  bool reserve(std::size_t extra) {
    if (size_ + extra <= text_.size()) [[likely]]
      return true;
    return make_room(extra);
  }

  void put(char16_t unit) {
    if (reserve(1)) text_[size_++] = unit;
  }
  // After a successful reserve.
  void put_unchecked(char16_t unit) { text_[size_++] = unit; }
  char16_t* cursor() { return text_.data() + size_; }
  void advance(char16_t* to) { size_ = static_cast<std::size_t>(to - text_.data()); }
  void put(const char16_t* units, std::size_t count) {
    if (count && reserve(count)) {
      std::memcpy(text_.data() + size_, units, count * sizeof(char16_t));
      size_ += count;
    }
  }
  // A value text: mostly a few units, copied inline.
  void put_value_text(const char16_t* units, std::size_t count) {
    if (count && reserve(count)) {
      copy_units(text_.data() + size_, units, count);
      size_ += count;
    }
  }
  void put(std::u16string_view units) { put(units.data(), units.size()); }
  void put_repeated(char16_t unit, std::size_t count) {
    if (!reserve(count)) return;
    for (std::size_t k = 0; k < count; ++k) text_[size_ + k] = unit;
    size_ += count;
  }

  // Room for two units per unit is reserved up front; the rare \u00XX form of
  // the other control units asks for more as it goes.
  void put_escaped(const char16_t* units, std::size_t count, bool unicode_escapes) {
    if (!reserve(count * 2)) return;
    char16_t* out = text_.data() + size_;
    const char16_t* const end = units + count;
    while (units < end) {
      const char16_t* run = find_escape_candidate(units, end);
      const std::size_t n = static_cast<std::size_t>(run - units);
      copy_units(out, units, n);
      out += n;
      units = run;
      if (units < end) {
        const char16_t second = kEscapes.second[*units];
        if (second) {
          out[0] = u'\\';
          out[1] = second;
          out += 2;
        } else if (!unicode_escapes) {
          // Any other unit below 0x20 stays as it is: a reader that leaves \u
          // escapes undecoded would take \u00XX for six characters.
          *out++ = *units;
        } else {
          // Any other unit below 0x20, for a reader that decodes \u escapes:
          // JSON allows it in a string only escaped.
          size_ = static_cast<std::size_t>(out - text_.data());
          // Six units for this one, two for each later one, and the two that
          // callers add after the text (a quote, and a colon after a name).
          if (!reserve(static_cast<std::size_t>(end - units) * 2 + 6)) return;
          out = text_.data() + size_;
          static constexpr char16_t kHex[] = u"0123456789abcdef";
          out[0] = u'\\';
          out[1] = u'u';
          out[2] = u'0';
          out[3] = u'0';
          out[4] = kHex[*units >> 4];
          out[5] = kHex[*units & 0xF];
          out += 6;
        }
        ++units;
      }
    }
    size_ = static_cast<std::size_t>(out - text_.data());
  }

  void put_text(const char16_t* units, std::size_t count, bool escape, bool unicode_escapes) {
    if (escape)
      put_escaped(units, count, unicode_escapes);
    else
      put(units, count);
  }

 private:
  static std::size_t& size_hint() {
    thread_local std::size_t hint = 0;
    return hint;
  }
  // The string's units are made (and zeroed) a step at a time just ahead of the
  // writing, inside storage reserved at twice the size plus what is needed: the
  // zeroing then meets lines that the writing finds in the cache, instead of a
  // pass over the whole buffer before it.
  bool make_room(std::size_t extra) {
    if (failed_) return false;
    constexpr std::size_t kStep = 8192;  // units made at a time
    const std::size_t needed = size_ + extra;
    try {
      if (needed > text_.capacity()) text_.reserve(text_.capacity() * 2 + extra + 1);
      text_.resize(std::min(text_.capacity(), std::max(needed, text_.size() + kStep)));
    } catch (const std::exception&) {
      failed_ = true;
      return false;
    }
    return true;
  }

  WideText text_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

struct Frame {
  const JsonNode* node;
  std::int32_t position;
};

// The open containers, innermost last; shallow trees never touch the heap. Only
// the innermost frame changes while deeper ones are open, so frames below the
// inline part stay valid there when the stack grows past it and shrinks back.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  Frame& back() { return data()[size_ - 1]; }
  void pop() { --size_; }
  void push(const JsonNode* node) {
    if (size_ < kInline) {
      inline_[size_++] = {node, 0};
      return;
    }
    if (spill_.size() < size_) spill_.assign(inline_, inline_ + kInline);
    spill_.resize(size_);
    spill_.push_back({node, 0});
    ++size_;
  }

 private:
  static constexpr std::size_t kInline = 64;
  Frame* data() { return size_ <= kInline ? inline_ : spill_.data(); }
  Frame inline_[kInline];
  std::vector<Frame> spill_;
  std::size_t size_ = 0;
};

inline char16_t* put_literal(char16_t* out, std::u16string_view text) {
  for (char16_t c : text) *out++ = c;
  return out;
}

}  // namespace

WideText write_json(const JsonNode* node, bool pretty, bool escape, bool unicode_escapes) {
  if (!node) return {};
  OutputBuffer out;
  FrameStack frames;
  std::int32_t depth = 0;

  // Writes a scalar whole, or opens a container and leaves a frame for it.
  auto begin_value = [&](const JsonNode* value) {
    switch (value->kind) {
      case JsonKind::Null:
        if (out.reserve(4)) out.advance(put_literal(out.cursor(), u"null"));
        break;
      case JsonKind::Logical:
        if (out.reserve(5))
          out.advance(put_literal(out.cursor(),
                                  value->value.integer ? std::u16string_view(u"true") : std::u16string_view(u"false")));
        break;
      case JsonKind::Real:
      case JsonKind::Integer:
      case JsonKind::Raw:
        out.put_value_text(value->text, value->text_len);
        break;
      case JsonKind::String:
        if (!out.reserve(value->text_len * 2 + 2)) break;
        out.put_unchecked(u'"');
        out.put_text(value->text, value->text_len, escape, unicode_escapes);
        out.put_unchecked(u'"');
        break;
      case JsonKind::Array:
        out.put(u'[');
        ++depth;
        frames.push(value);
        break;
      case JsonKind::Object:
        if (pretty) {
          out.put(u"{\r\n");
        } else {
          out.put(u'{');
        }
        ++depth;
        frames.push(value);
        break;
    }
  };

  auto is_container = [](const JsonNode* value) {
    return value->kind == JsonKind::Array || value->kind == JsonKind::Object;
  };
  begin_value(node);
  // Each pass writes the innermost open container's children up to the next one
  // that is a container itself (which it opens) or to its end (which it closes).
  while (!frames.empty() && !out.failed()) {
    Frame& frame = frames.back();
    const JsonNode* container = frame.node;
    std::int32_t position = frame.position;
    if (container->kind == JsonKind::Array) {
      const NodeList* list = container->value.list;
      const std::int32_t count = list->count;
      bool opened = false;
      while (position < count) {
        if (position > 0) out.put(u',');
        const JsonNode* element = list->items[position++];
        if (is_container(element)) {
          frame.position = position;  // before the push: the frame may move
          begin_value(element);
          opened = true;
          break;
        }
        begin_value(element);
      }
      if (opened) continue;
      --depth;
      out.put(u']');
      frames.pop();
      continue;
    }
    const NodeList& order = container->value.index->order;
    const std::int32_t count = order.count;
    bool opened = false;
    while (position < count) {
      if (position > 0) {
        // The end of the member just written.
        out.put(u',');
        if (pretty) out.put(u"\r\n");
      }
      const JsonNode* member = order.items[position++];
      if (pretty && depth > 0) out.put_repeated(u'\t', static_cast<std::size_t>(depth));
      if (!out.reserve(member->name_len * 2 + 3)) break;
      out.put_unchecked(u'"');
      out.put_text(member->name, member->name_len, escape, unicode_escapes);
      out.put_unchecked(u'"');
      out.put_unchecked(u':');
      if (is_container(member)) {
        frame.position = position;
        begin_value(member);
        opened = true;
        break;
      }
      begin_value(member);
    }
    if (opened || out.failed()) continue;
    // The end of the last member, and of the object.
    if (pretty && count > 0) out.put(u"\r\n");
    --depth;
    if (pretty && depth > 0) out.put_repeated(u'\t', static_cast<std::size_t>(depth));
    out.put(u'}');
    frames.pop();
  }
  if (out.failed()) return {};
  return out.take();
}

}  // namespace rd::json
