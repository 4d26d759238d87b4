// SPDX-License-Identifier: MIT
#pragma once
// The reference-counted JSON node, its two container structures and the primitives
// that the parser, the document, the writer and the editing operations build on.
//
// Every name, string and value text inside a tree is UTF-16 with an explicit
// length. A node and everything it owns come from its pool (json_pool.h); member
// names come from the pool of the object that holds the member, because they
// belong to that object's index.
#include <atomic>
#include <new>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "json/json_document.h"
#include "json/json_pool.h"

namespace rd::json {

struct JsonNode;

// Items in order. Capacity 8 when made, growing to 2n + 1.
struct NodeList {
  JsonNode** items;
  std::int32_t count;
  std::int32_t capacity;
};

// Hash-chained member index with a separate order list. 11 buckets when made,
// growing to 2n + 1 when the member count reaches bucket count x load factor.
struct MemberIndex {
  JsonNode** buckets;
  std::int32_t bucket_count;
  std::int32_t threshold;
  float load_factor;
  std::uint64_t bucket_reciprocal;  // for taking hashes modulo bucket_count without dividing
  NodeList order;                   // order.count is the member count
};

struct JsonNode {
  std::atomic<std::int32_t> refs;
  JsonKind kind;
  Pool* pool;
  JsonNode* parent;          // the Array or Object holding this node
  JsonNode* next_in_bucket;  // hash chain of the holding Object
  char16_t* name;            // owned by the holding Object's index
  std::uint32_t name_len;
  std::uint32_t hash;
  // String text, or the value text of the other scalar kinds. text_cap is the
  // allocated size in units; 0 marks text the node does not own (the shared
  // literals "null", "true", "false") or no text at all.
  char16_t* text;
  std::uint32_t text_len;
  std::uint32_t text_cap;
  union {
    double real;
    std::int64_t integer;
    NodeList* list;
    MemberIndex* index;
  } value;

  std::u16string_view text_view() const { return {text, text_len}; }
  std::u16string_view name_view() const { return {name, name_len}; }
};

constexpr std::int32_t kInitialListCapacity = 8;
constexpr std::int32_t kInitialBucketCount = 11;
constexpr float kLoadFactor = 0.75f;

// Name hash: over the UTF-16LE bytes of the name from the last byte to the first,
// hash = hash * 31 + byte, wrapping in 32 bits.
// Each unit feeds its high byte, then its low byte: hash * 961 + high * 31 + low,
// from the last unit to the first. Unrolled, the hash is the sum of
// term(unit k) * 961^k, so the products are independent of each other.
struct HashPowers {
  std::uint32_t power[9] = {};
  // 961^j split into 16-bit halves for the 8 lanes of a wide step.
  alignas(16) std::uint16_t low[8] = {};
  alignas(16) std::uint16_t high[8] = {};
  constexpr HashPowers() {
    std::uint32_t p = 1;
    for (int j = 0; j < 9; ++j) {
      power[j] = p;
      if (j < 8) {
        low[j] = static_cast<std::uint16_t>(p & 0xFFFFu);
        high[j] = static_cast<std::uint16_t>(p >> 16);
      }
      p *= 961u;
    }
  }
};
inline constexpr HashPowers kHashPowers;

inline std::uint32_t name_hash_term(std::uint32_t unit) { return (unit >> 8) * 31u + (unit & 0xFFu); }

#if defined(__SSE2__)
// The sum of term(unit j) * 961^j over the 8 units in v, modulo 2^32. With
// 961^j = H * 2^16 + L the product is term * L + 2^16 * (term * H), and of the
// second part only the low 16 bits count.
inline std::uint32_t name_hash_eight(__m128i v) {
  const __m128i high = _mm_srli_epi16(v, 8);
  const __m128i term = _mm_add_epi16(_mm_sub_epi16(_mm_slli_epi16(high, 5), high),
                                     _mm_and_si128(v, _mm_set1_epi16(0xFF)));  // below 2^13
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(kHashPowers.low));
  const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(kHashPowers.high));
  const __m128i product_low = _mm_mullo_epi16(term, l);
  const __m128i product_high = _mm_add_epi16(_mm_mulhi_epu16(term, l), _mm_mullo_epi16(term, h));
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(product_low, zero), _mm_unpackhi_epi16(product_low, zero));
  // Pairs of the high halves summed as signed numbers: off by multiples of 2^16,
  // which the shift drops.
  sum = _mm_add_epi32(sum, _mm_slli_epi32(_mm_madd_epi16(product_high, _mm_set1_epi16(1)), 16));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}
#endif

#if defined(__SSE2__)
// Lane masks: the first n of 8 units kept (kKeepFirst[n]), or the last n (kKeepLast[n]).
struct HashLaneMasks {
  alignas(16) std::uint16_t first[9][8] = {};
  alignas(16) std::uint16_t last[9][8] = {};
  constexpr HashLaneMasks() {
    for (int n = 0; n <= 8; ++n)
      for (int j = 0; j < 8; ++j) {
        first[n][j] = j < n ? 0xFFFFu : 0;
        last[n][j] = j >= 8 - n ? 0xFFFFu : 0;
      }
  }
};
inline constexpr HashLaneMasks kHashLaneMasks;

// 961^-j modulo 2^32 for j in 0..8 (961 is odd, so it has an inverse).
struct HashInversePowers {
  std::uint32_t power[9] = {};
  constexpr HashInversePowers() {
    std::uint32_t inverse = 961u;  // Newton's iteration doubles the correct low bits
    for (int k = 0; k < 5; ++k) inverse *= 2u - 961u * inverse;
    std::uint32_t p = 1;
    for (int j = 0; j < 9; ++j) {
      power[j] = p;
      p *= inverse;
    }
  }
};
inline constexpr HashInversePowers kHashInversePowers;

inline __m128i keep_lanes(__m128i v, const std::uint16_t* mask) {
  return _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}
#endif

inline std::uint32_t name_hash(const char16_t* name, std::size_t len) {
  std::uint32_t hash = 0;
  std::uint32_t scale = 1;  // 961^k for the unit at k
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 8 <= len; k += 8) {
    hash += name_hash_eight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + k))) * scale;
    scale *= kHashPowers.power[8];
  }
  if (k < len && len >= 8) {
    // The last r units as the top lanes of the 8 that end the name (a zero unit
    // adds nothing): their lane j stands for unit len - 8 + j, so the sum is
    // scaled by 961^(len - 8) = 961^k x 961^-(8 - r).
    const std::size_t r = len - k;
    const __m128i tail =
        keep_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + len - 8)), kHashLaneMasks.last[r]);
    return hash + name_hash_eight(tail) * (scale * kHashInversePowers.power[8 - r]);
  }
#endif
  for (; k < len; ++k) {
    hash += name_hash_term(name[k]) * scale;
    scale *= 961u;
  }
  return hash;
}

// name_hash of a name inside a text that may be read up to `readable` (8 units
// from a short name's start may lie beyond the name but must not pass it).
inline std::uint32_t name_hash_in_text(const char16_t* name, std::size_t len, const char16_t* readable) {
#if defined(__SSE2__)
  if (len < 8 && name + 8 <= readable)
    return name_hash_eight(
        keep_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name)), kHashLaneMasks.first[len]));
#else
  (void)readable;
#endif
  return name_hash(name, len);
}

// Copies n units. Names and value texts are mostly short, where a call to memcpy
// costs more than the copy: up to 32 units go as overlapping moves.
inline void copy_units(char16_t* to, const char16_t* from, std::size_t n) {
  auto* out = reinterpret_cast<char*>(to);
  const auto* in = reinterpret_cast<const char*>(from);
  const std::size_t bytes = n * sizeof(char16_t);
  auto move_pair = [&](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, in, sizeof head);
    std::memcpy(&tail, in + bytes - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + bytes - sizeof tail, &tail, sizeof tail);
  };
  if (bytes > 64) {
    std::memcpy(out, in, bytes);
  } else if (bytes >= 16) {
#if defined(__SSE2__)
    if (bytes > 32) {  // 17 to 32 units: four moves, the middle two overlapping
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + bytes - 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + bytes - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + bytes - 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + bytes - 16), d);
    } else {
      move_pair(__m128i{});
    }
#else
    std::memcpy(out, in, bytes);
#endif
  } else if (bytes >= 8) {
    move_pair(std::uint64_t{});
  } else if (bytes >= 4) {
    move_pair(std::uint32_t{});
  } else if (bytes) {
    std::memcpy(out, in, 2);
  }
}

// Locale-aware, case-sensitive equality of two names; identical units are
// equal without asking the collator.
bool names_equal(std::u16string_view a, std::u16string_view b);
// Locale-aware, case-sensitive order of two names (<0, 0, >0).
int compare_names(std::u16string_view a, std::u16string_view b);

// --- lifetime -------------------------------------------------------------------

// A second holder of any node but a pool's owner ends the pool's exclusivity.
inline void add_ref(JsonNode* node) {
  if (node->pool->owner() != node) node->pool->lose_exclusivity();
  node->refs.fetch_add(1, std::memory_order_relaxed);
}
// A node handed out on its own (not below its pool's owner) ends exclusivity too.
inline void note_held_alone(JsonNode* node) {
  if (node && node->pool->owner() != node) node->pool->lose_exclusivity();
}
void release(JsonNode* node);

// --- constructors: reference count 1, no parent, no name; nullptr on failure ----
// `beside` gives the pool; nullptr makes the node on its own (a new pool).

JsonNode* new_object(JsonNode* beside);
JsonNode* new_array(JsonNode* beside);
JsonNode* new_null(JsonNode* beside);
JsonNode* new_logical(JsonNode* beside, bool value);
JsonNode* new_string(JsonNode* beside, std::u16string_view text);
JsonNode* new_real(JsonNode* beside, double value);
JsonNode* new_integer(JsonNode* beside, std::int64_t value);
JsonNode* new_raw(JsonNode* beside, std::u16string_view text);

// A bare node of `kind` with no content, for the parser to fill.
inline JsonNode* new_node(Pool* pool, JsonKind kind) {
  void* memory = pool->allocate(sizeof(JsonNode));
  if (!memory) return nullptr;
  auto* node = new (memory) JsonNode;
  node->refs.store(1, std::memory_order_relaxed);
  node->kind = kind;
  node->pool = pool;
  node->parent = nullptr;
  node->next_in_bucket = nullptr;
  node->name = nullptr;
  node->name_len = 0;
  node->hash = 0;
  node->text = nullptr;
  node->text_len = 0;
  node->text_cap = 0;
  node->value.integer = 0;
  pool->node_born();
  return node;
}
// An empty Array or Object from `pool` (which must not be a fresh one).
JsonNode* new_container(Pool* pool, JsonKind kind);
// Copies `text` into node-owned storage as the node's text (String text or value
// text). False when storage cannot be had.
bool set_owned_text(JsonNode* node, std::u16string_view text);
// The shared literal value texts.
void set_literal_text(JsonNode* node, JsonKind kind, bool truth);
// Standard decimal text of a number, as number constructors and setters give.
std::u16string decimal_text(double value);
std::u16string decimal_text(std::int64_t value);

// --- content --------------------------------------------------------------------

// Releases children, frees containers, string and value text; value becomes 0.
void drop_content(JsonNode* node);
// Empties the content and keeps the kind (containers stay, emptied).
void empty_content(JsonNode* node);
// Turns `node` into an empty container of `kind` (Array or Object) unless it
// already is one. False when storage cannot be had (the node is then Null).
bool make_container(JsonNode* node, JsonKind kind);
// Takes `node` out of the container that lists it; it keeps living.
void detach_from_parent(JsonNode* node);

// --- primitives -----------------------------------------------------------------

std::int32_t child_count(const JsonNode* node);
JsonNode* element_at(const JsonNode* array, std::int64_t index);
JsonNode* member_at(const JsonNode* object, std::int64_t position);
JsonNode* child_at(const JsonNode* node, std::int64_t index);
JsonNode* find_member(const JsonNode* object, std::u16string_view name);
JsonNode* find_member(const JsonNode* object, std::u16string_view name, std::uint32_t hash);

// These take over the caller's reference to `child` on success only.
bool append_child(JsonNode* container, JsonNode* child);
bool insert_child(JsonNode* container, std::int64_t position, JsonNode* child);
bool put_member(JsonNode* container, std::u16string_view name, JsonNode* child);
bool put_member(JsonNode* container, std::u16string_view name, std::uint32_t hash, JsonNode* child);

bool remove_element_at(JsonNode* array, std::int64_t index);
bool remove_named_member(JsonNode* object, std::u16string_view name);
// Replaces the element at `index` (which must exist) by `child`.
bool replace_element_at(JsonNode* array, std::int64_t index, JsonNode* child);

// Deep copy beside `source`: numbers get the decimal text of their value.
JsonNode* deep_copy(const JsonNode* source);

// Reorders the members by name (stable); false unless `object` is an Object.
bool sort_members(JsonNode* object, bool descending);

// --- text conversion (code page 936) --------------------------------------------

// Up to the first zero byte, then converted.
WideText to_wide_936(std::string_view text);
Text to_text_936(std::u16string_view text);
// Up to the first zero unit.
inline std::u16string_view until_zero(std::u16string_view text) {
  const std::size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

}  // namespace rd::json
