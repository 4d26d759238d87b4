#include "json/json_writer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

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
};
constexpr EscapeTable kEscapes;

// A growable UTF-16 buffer for one call. Growth is geometric: twice the capacity
// plus what the append needs.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { std::free(data_); }

  bool failed() const { return failed_; }
  std::u16string_view text() const { return {data_, size_}; }

  // Room for `extra` more units; false (and failed) when storage runs out.
  bool reserve(std::size_t extra) {
    if (size_ + extra + 1 <= capacity_) return true;
    if (failed_) return false;
    const std::size_t wanted = capacity_ * 2 + extra + 2;
    auto* grown = static_cast<char16_t*>(std::realloc(data_, wanted * sizeof(char16_t)));
    if (!grown) {
      failed_ = true;
      return false;
    }
    data_ = grown;
    capacity_ = wanted;
    return true;
  }

  void put(char16_t unit) {
    if (reserve(1)) data_[size_++] = unit;
  }
  void put(const char16_t* units, std::size_t count) {
    if (count && reserve(count)) {
      std::memcpy(data_ + size_, units, count * sizeof(char16_t));
      size_ += count;
    }
  }
  void put(std::u16string_view units) { put(units.data(), units.size()); }
  void put_repeated(char16_t unit, std::size_t count) {
    if (!reserve(count)) return;
    for (std::size_t k = 0; k < count; ++k) data_[size_ + k] = unit;
    size_ += count;
  }

  void put_escaped(const char16_t* units, std::size_t count) {
    if (!reserve(count * 2)) return;
    char16_t* out = data_ + size_;
    const char16_t* end = units + count;
    while (units < end) {
      // Runs without escapes are copied whole.
      const char16_t* run = units;
      while (run < end && (*run >= 128 || !kEscapes.second[*run])) ++run;
      const std::size_t n = static_cast<std::size_t>(run - units);
      std::memcpy(out, units, n * sizeof(char16_t));
      out += n;
      units = run;
      if (units < end) {
        out[0] = u'\\';
        out[1] = kEscapes.second[*units];
        out += 2;
        ++units;
      }
    }
    size_ = static_cast<std::size_t>(out - data_);
  }

  void put_text(const char16_t* units, std::size_t count, bool escape) {
    if (escape)
      put_escaped(units, count);
    else
      put(units, count);
  }

 private:
  char16_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool failed_ = false;
};

struct Frame {
  const JsonNode* node;
  std::int32_t position;
};

}  // namespace

WideText write_json(const JsonNode* node, bool pretty, bool escape) {
  if (!node) return {};
  OutputBuffer out;
  out.reserve(256);
  std::vector<Frame> frames;
  std::int32_t depth = 0;

  // Writes a scalar whole, or opens a container and leaves a frame for it.
  auto begin_value = [&](const JsonNode* value) {
    switch (value->kind) {
      case JsonKind::Null:
        out.put(u"null");
        break;
      case JsonKind::Logical:
        out.put(value->value.integer ? std::u16string_view(u"true") : std::u16string_view(u"false"));
        break;
      case JsonKind::Real:
      case JsonKind::Integer:
      case JsonKind::Raw:
        out.put(value->text, value->text_len);
        break;
      case JsonKind::String:
        out.reserve(value->text_len * 2 + 2);
        out.put(u'"');
        out.put_text(value->text, value->text_len, escape);
        out.put(u'"');
        break;
      case JsonKind::Array:
        out.put(u'[');
        ++depth;
        frames.push_back({value, 0});
        break;
      case JsonKind::Object:
        out.put(u'{');
        if (pretty) out.put(u"\r\n");
        ++depth;
        frames.push_back({value, 0});
        break;
    }
  };

  begin_value(node);
  while (!frames.empty() && !out.failed()) {
    Frame& frame = frames.back();
    const JsonNode* container = frame.node;
    if (container->kind == JsonKind::Array) {
      const NodeList* list = container->value.list;
      if (frame.position < list->count) {
        if (frame.position > 0) out.put(u',');
        begin_value(list->items[frame.position++]);
      } else {
        --depth;
        out.put(u']');
        frames.pop_back();
      }
      continue;
    }
    const NodeList& order = container->value.index->order;
    if (frame.position > 0) {
      // The end of the member just written.
      if (frame.position < order.count) out.put(u',');
      if (pretty) out.put(u"\r\n");
    }
    if (frame.position < order.count) {
      const JsonNode* member = order.items[frame.position++];
      if (pretty && depth > 0) out.put_repeated(u'\t', static_cast<std::size_t>(depth));
      out.reserve(member->name_len * 2 + 3);
      out.put(u'"');
      out.put_text(member->name, member->name_len, escape);
      out.put(u"\":");
      begin_value(member);
    } else {
      --depth;
      if (pretty && depth > 0) out.put_repeated(u'\t', static_cast<std::size_t>(depth));
      out.put(u'}');
      frames.pop_back();
    }
  }
  if (out.failed()) return {};
  return WideText(out.text());
}

}  // namespace rd::json
