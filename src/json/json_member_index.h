// SPDX-License-Identifier: MIT
#pragma once
// Inside the JSON library only (not for other folders): how a member index finds a
// name's bucket, and the parser's quick way of adding a member to an object it is
// building.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_node.h"

namespace rd::json::detail {

// (hash AND 0x7FFFFFFF) modulo the bucket count, by multiplying with a
// precomputed reciprocal (exact for 32-bit operands).
inline std::uint64_t reciprocal_of(std::int32_t divisor) {
  return ~std::uint64_t{0} / static_cast<std::uint32_t>(divisor) + 1;
}

inline std::size_t bucket_of(std::uint32_t hash, std::uint64_t reciprocal, std::int32_t bucket_count) {
  const std::uint64_t low = reciprocal * (hash & 0x7FFFFFFFu);
  return static_cast<std::size_t>((static_cast<unsigned __int128>(low) * static_cast<std::uint32_t>(bucket_count)) >>
                                  64);
}

inline std::size_t bucket_of(std::uint32_t hash, const MemberIndex* index) {
  return bucket_of(hash, index->bucket_reciprocal, index->bucket_count);
}

// put_member for a parser filling `object` (an Object) with `child`, a new node
// of the same pool that is not the pool's owner. The common case (a name no
// member's hash equals, room in the order list and below the growth threshold)
// is done here; every other case goes to put_member, with the same outcome.
inline bool put_new_member(JsonNode* object, std::u16string_view name, std::uint32_t hash, JsonNode* child) {
  MemberIndex* index = object->value.index;
  NodeList& order = index->order;
  if (order.count >= index->threshold || order.count >= order.capacity || name.empty())
    return put_member(object, name, hash, child);
  JsonNode** head = &index->buckets[bucket_of(hash, index)];
  for (const JsonNode* member = *head; member; member = member->next_in_bucket)
    if (member->hash == hash) return put_member(object, name, hash, child);
  auto* stored = static_cast<char16_t*>(object->pool->allocate(name.size() * sizeof(char16_t)));
  if (!stored) return false;
  copy_units(stored, name.data(), name.size());
  order.items[order.count++] = child;
  child->name = stored;
  child->name_len = static_cast<std::uint32_t>(name.size());
  child->hash = hash;
  child->next_in_bucket = *head;
  *head = child;
  child->parent = object;
  return true;
}

}  // namespace rd::json::detail
