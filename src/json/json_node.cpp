// SPDX-License-Identifier: MIT
#include "json/json_node.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "json/json_member_index.h"
#include "platform/codepage.h"

namespace rd::json {
namespace {

// The shared literal value texts. Nodes point at them without owning them.
constexpr char16_t kNullText[] = u"null";
constexpr char16_t kTrueText[] = u"true";
constexpr char16_t kFalseText[] = u"false";

// Lets std::unique_ptr close an ICU collator with ucol_close instead of deleting it.
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// ICU collators are not thread-safe: one per thread. The system's users work in
// Chinese, so names are ordered as the Chinese locale orders them (pinyin for
// Chinese characters; Latin letters before case, so b, a, C sorts a, b, C).
UCollator* collator() {
  // The lambda runs once per thread, on that thread's first call, and the collator is closed when
  // the thread ends. If the Chinese locale cannot be opened, the root locale "" is tried. If that
  // also fails, the pointer stays null, and names_equal and compare_names then fall back to exact
  // code-unit comparison.
  thread_local std::unique_ptr<UCollator, CollatorCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorCloser> c(ucol_open("zh_CN", &status));
    if (U_FAILURE(status)) {
      c.reset();
      status = U_ZERO_ERROR;
      c.reset(ucol_open("", &status));
      if (U_FAILURE(status)) c.reset();
    }
    // At tertiary strength, case and accent differences count, so names that differ only in case
    // do not compare equal.
    if (c) ucol_setStrength(c.get(), UCOL_TERTIARY);
    return c;
  }();
  return instance.get();
}

// A node made beside another shares that node's pool. With nothing to stand beside, a fresh pool
// is created, and a null pool makes the caller fail.
Pool* pool_beside(JsonNode* beside) { return beside ? beside->pool : Pool::create(); }

// A pool made for a node that then could not be had must not outlive the attempt.
void discard_fresh_pool(JsonNode* beside, Pool* pool) {
  // Only a pool made here for a missing `beside` is discarded, because a shared pool still serves
  // other nodes. The pool is given one node_born and one node_died, as if a node had lived and
  // died in it.
  if (beside || !pool) return;
  pool->node_born();
  pool->node_died();
}

// The count is in char16_t units. Callers treat a null answer as an allocation failure.
char16_t* allocate_units(Pool* pool, std::size_t count) {
  return static_cast<char16_t*>(pool->allocate(count * sizeof(char16_t)));
}

// Only text the pool handed out (text_cap above zero) goes back to it. Literal texts such as
// kNullText keep text_cap 0, so they are never freed. All three fields are reset, so afterwards
// the node holds no text.
inline void free_text(JsonNode* node) {
  if (node->text_cap) node->pool->deallocate(node->text, node->text_cap * sizeof(char16_t));
  node->text = nullptr;
  node->text_len = 0;
  node->text_cap = 0;
}

// Names are allocated from the pool of the container holding the member, so `holder_pool` must be
// that container's pool, not member->pool, which can differ. The link fields are cleared too,
// leaving the member unlinked.
void free_name(Pool* holder_pool, JsonNode* member) {
  if (member->name) holder_pool->deallocate(member->name, member->name_len * sizeof(char16_t));
  member->name = nullptr;
  member->name_len = 0;
  member->next_in_bucket = nullptr;
  member->parent = nullptr;
}

// --- lists ---

// An array's list and its first eight slots are one block; the slots move out
// when the list grows.
constexpr std::size_t kListBlockBytes = sizeof(NodeList) + kInitialListCapacity * sizeof(JsonNode*);

// The inline slots begin right after the NodeList header, inside the same block that list_create
// allocates.
JsonNode** list_inline_items(NodeList* list) { return reinterpret_cast<JsonNode**>(list + 1); }

NodeList* list_create(Pool* pool) {
  auto* list = static_cast<NodeList*>(pool->allocate(kListBlockBytes));
  if (!list) return nullptr;
  list->items = list_inline_items(list);
  list->count = 0;
  list->capacity = kInitialListCapacity;
  return list;
}

// Capacity c becomes 2c+1 (8 becomes 17, then 35). A size beyond INT32_MAX is refused so the
// capacity stays an int32. Only the live entries are copied. The old slots are returned only when
// they were a separate allocation; inline slots stay part of the header block. On failure the list
// is unchanged.
bool list_grow(Pool* pool, NodeList* list, JsonNode** inline_items) {
  const std::int64_t wanted = 2 * static_cast<std::int64_t>(list->capacity) + 1;
  if (wanted > INT32_MAX) return false;
  auto** items = static_cast<JsonNode**>(pool->allocate(static_cast<std::size_t>(wanted) * sizeof(JsonNode*)));
  if (!items) return false;
  std::memcpy(items, list->items, static_cast<std::size_t>(list->count) * sizeof(JsonNode*));
  if (list->items != inline_items)
    pool->deallocate(list->items, static_cast<std::size_t>(list->capacity) * sizeof(JsonNode*));
  list->items = items;
  list->capacity = static_cast<std::int32_t>(wanted);
  return true;
}

// Inline slots are freed together with their header block, so only slot storage that has outgrown
// it is returned here.
void list_free_items(Pool* pool, NodeList* list, JsonNode** inline_items) {
  if (list->items != inline_items)
    pool->deallocate(list->items, static_cast<std::size_t>(list->capacity) * sizeof(JsonNode*));
}

void list_destroy(Pool* pool, NodeList* list) {
  list_free_items(pool, list, list_inline_items(list));
  pool->deallocate(list, kListBlockBytes);
}

// Grows the list first when it is full. A false answer leaves the list as it was.
bool list_append(Pool* pool, NodeList* list, JsonNode** inline_items, JsonNode* node) {
  if (list->count >= list->capacity && !list_grow(pool, list, inline_items)) return false;
  list->items[list->count++] = node;
  return true;
}

// `position` must lie in 0..count, and the entries from position onward move one slot right.
// Inserting X at 1 into [A, B] gives [A, X, B].
bool list_insert(Pool* pool, NodeList* list, JsonNode** inline_items, std::int32_t position, JsonNode* node) {
  if (list->count >= list->capacity && !list_grow(pool, list, inline_items)) return false;
  std::memmove(list->items + position + 1, list->items + position,
               static_cast<std::size_t>(list->count - position) * sizeof(JsonNode*));
  list->items[position] = node;
  ++list->count;
  return true;
}

// Shifts later entries left over `position` and nulls the vacated last slot, so no stale pointer
// remains past count. Removing 0 from [A, B, C] gives [B, C].
void list_remove(NodeList* list, std::int32_t position) {
  std::memmove(list->items + position, list->items + position + 1,
               static_cast<std::size_t>(list->count - position - 1) * sizeof(JsonNode*));
  --list->count;
  list->items[list->count] = nullptr;
}

// Searches linearly by pointer identity and answers -1 when the node is not listed.
std::int32_t list_find(const NodeList* list, const JsonNode* node) {
  for (std::int32_t k = 0; k < list->count; ++k)
    if (list->items[k] == node) return k;
  return -1;
}

// --- member indexes ---

using detail::bucket_of;
using detail::reciprocal_of;

// Header, the first 11 buckets and the first 8 order slots are one block.
constexpr std::size_t kIndexBlockBytes =
    sizeof(MemberIndex) + (kInitialBucketCount + kInitialListCapacity) * sizeof(JsonNode*);

// Layout of the index block: the header, then kInitialBucketCount bucket heads, then
// kInitialListCapacity order slots.
JsonNode** index_inline_buckets(MemberIndex* index) { return reinterpret_cast<JsonNode**>(index + 1); }
JsonNode** index_inline_order(MemberIndex* index) { return index_inline_buckets(index) + kInitialBucketCount; }

// The order list keeps members in insertion order, while the buckets chain them by hash for
// lookup. Buckets start empty. The growth threshold is bucket count times load factor, truncated
// toward zero.
MemberIndex* index_create(Pool* pool) {
  auto* index = static_cast<MemberIndex*>(pool->allocate(kIndexBlockBytes));
  if (!index) return nullptr;
  index->buckets = index_inline_buckets(index);
  std::memset(index->buckets, 0, kInitialBucketCount * sizeof(JsonNode*));
  index->bucket_count = kInitialBucketCount;
  index->bucket_reciprocal = reciprocal_of(kInitialBucketCount);
  index->load_factor = kLoadFactor;
  index->threshold = static_cast<std::int32_t>(static_cast<float>(kInitialBucketCount) * kLoadFactor);
  index->order.items = index_inline_order(index);
  index->order.count = 0;
  index->order.capacity = kInitialListCapacity;
  return index;
}

// Buckets and order slots are returned separately only when they have outgrown the inline block.
void index_destroy(Pool* pool, MemberIndex* index) {
  if (index->buckets != index_inline_buckets(index))
    pool->deallocate(index->buckets, static_cast<std::size_t>(index->bucket_count) * sizeof(JsonNode*));
  list_free_items(pool, &index->order, index_inline_order(index));
  pool->deallocate(index, kIndexBlockBytes);
}

// Bucket count b becomes 2b+1 (11 becomes 23). Counts above INT32_MAX/2 are refused. Members are
// rechained by walking the order list, so the old chains are never read, and each new chain holds
// its members in reverse order of insertion. The threshold is recomputed for the new count. On
// failure the index is left as it was.
bool index_grow(Pool* pool, MemberIndex* index) {
  const std::int64_t wanted = 2 * static_cast<std::int64_t>(index->bucket_count) + 1;
  if (wanted > INT32_MAX / 2) return false;
  auto** buckets = static_cast<JsonNode**>(pool->allocate(static_cast<std::size_t>(wanted) * sizeof(JsonNode*)));
  if (!buckets) return false;
  std::memset(buckets, 0, static_cast<std::size_t>(wanted) * sizeof(JsonNode*));
  const std::uint64_t reciprocal = reciprocal_of(static_cast<std::int32_t>(wanted));
  for (std::int32_t k = 0; k < index->order.count; ++k) {
    JsonNode* member = index->order.items[k];
    const std::size_t b = bucket_of(member->hash, reciprocal, static_cast<std::int32_t>(wanted));
    member->next_in_bucket = buckets[b];
    buckets[b] = member;
  }
  if (index->buckets != index_inline_buckets(index))
    pool->deallocate(index->buckets, static_cast<std::size_t>(index->bucket_count) * sizeof(JsonNode*));
  index->buckets = buckets;
  index->bucket_count = static_cast<std::int32_t>(wanted);
  index->bucket_reciprocal = reciprocal;
  index->threshold = static_cast<std::int32_t>(static_cast<float>(wanted) * index->load_factor);
  return true;
}

// Unlinks `member` from its chain; false when the chain does not hold it.
bool index_unlink(MemberIndex* index, JsonNode* member) {
  // The chain is found from the stored hash, so `member->hash` must still be the hash the member
  // was linked with. Walking a pointer to the link handles the head and inner links alike.
  JsonNode** link = &index->buckets[bucket_of(member->hash, index)];
  while (*link) {
    if (*link == member) {
      *link = member->next_in_bucket;
      return true;
    }
    link = &(*link)->next_in_bucket;
  }
  return false;
}

// --- releasing ---

bool is_container(const JsonNode* node) { return node->kind == JsonKind::Array || node->kind == JsonKind::Object; }

// Drops one reference; true when it was the last. A count of 1 belongs to the
// caller alone, so no other thread can race with it and no atomic write is needed.
inline bool drop_ref(JsonNode* node) {
  if (node->refs.load(std::memory_order_acquire) == 1) return true;
  return node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

using Pending = std::vector<JsonNode*>;

// Frees the node's text and then the node itself, and reports the death to its pool. Children must
// already be handled: for containers, free_container runs first.
inline void free_node_storage(JsonNode* node) {
  free_text(node);
  Pool* pool = node->pool;
  if (pool->owner() == node) {
    // The address may come back for another node: it must not pass for the owner.
    pool->set_owner(nullptr);
    pool->lose_exclusivity();
  }
  node->~JsonNode();
  pool->deallocate(node, sizeof(JsonNode));
  pool->node_died();
}

// Lets go of one child whose links are already cleared. Leaves are freed at once;
// containers wait in `pending`, so freeing a deep tree needs no recursion.
inline void let_go(JsonNode* child, Pending& pending) {
  if (!drop_ref(child)) return;
  if (is_container(child))
    pending.push_back(child);
  else
    free_node_storage(child);
}

// Releases the children of a container and frees its list or index.
void free_container(JsonNode* node, Pending& pending) {
  // Array elements only need their parent cleared. Object members also give their names back to
  // this node's pool. Each child loses one reference, and children still held elsewhere survive as
  // parentless nodes. Zeroing value.integer leaves no pointer to the freed list or index.
  if (node->kind == JsonKind::Array && node->value.list) {
    NodeList* list = node->value.list;
    for (std::int32_t k = 0; k < list->count; ++k) {
      JsonNode* element = list->items[k];
      element->parent = nullptr;
      let_go(element, pending);
    }
    list_destroy(node->pool, list);
  } else if (node->kind == JsonKind::Object && node->value.index) {
    MemberIndex* index = node->value.index;
    for (std::int32_t k = 0; k < index->order.count; ++k) {
      JsonNode* member = index->order.items[k];
      free_name(node->pool, member);
      let_go(member, pending);
    }
    index_destroy(node->pool, index);
  }
  node->value.integer = 0;
}

// Containers are taken last in, first out. Each popped container releases its children, which may
// push more containers, and is then freed itself. The loop ends when no container waits.
void drain(Pending& pending) {
  while (!pending.empty()) {
    JsonNode* node = pending.back();
    pending.pop_back();
    free_container(node, pending);
    free_node_storage(node);
  }
}

// A node still linked under a parent is first removed from it, so the parent keeps no pointer to
// freed storage. Scalars are freed at once; containers go through the pending loop.
void destroy(JsonNode* node) {
  if (node->parent) detach_from_parent(node);
  if (!is_container(node)) {
    free_node_storage(node);
    return;
  }
  Pending pending;
  pending.push_back(node);
  drain(pending);
}

// A node made without `beside` is the first in a fresh pool and becomes that pool's owner. A node
// made beside another joins that node's pool as a plain node. If the node cannot be made, a
// freshly made pool is discarded.
JsonNode* make_with(JsonNode* beside, JsonKind kind) {
  Pool* pool = pool_beside(beside);
  if (!pool) return nullptr;
  JsonNode* node = new_node(pool, kind);
  if (!node)
    discard_fresh_pool(beside, pool);
  else if (!beside)
    pool->set_owner(node);
  return node;
}

// Putting a node into a container of another pool, or putting a pool's owner
// into any container, ends the exclusivity of the pools involved.
inline void note_attach(const JsonNode* container, const JsonNode* child) {
  // The whole-pool shortcut in release relies on every live node of an exclusive pool hanging
  // below its owner. A node from another pool, or an owner placed under a container, breaks that,
  // so the pools involved stop being exclusive. Example: appending a node of document B's pool
  // into document A's tree makes both pools non-exclusive.
  if (child->pool != container->pool) {
    child->pool->lose_exclusivity();
    container->pool->lose_exclusivity();
  } else if (child->pool->owner() == child) {
    child->pool->lose_exclusivity();
  }
}

}  // namespace

// Names equal code unit for code unit match at once. Otherwise the collator decides, so names it
// ranks equal count as the same name. Without a collator, only exact matches count.
bool names_equal(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  UCollator* c = collator();
  if (!c) return false;
  return ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())) ==
         UCOL_EQUAL;
}

// The result is a three-way answer: negative, zero or positive. It is the collator's UCOL_LESS,
// UCOL_EQUAL or UCOL_GREATER (-1, 0, 1), or code-unit order when no collator exists.
int compare_names(std::u16string_view a, std::u16string_view b) {
  UCollator* c = collator();
  if (!c) return a.compare(b);
  return static_cast<int>(
      ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())));
}

// Null is ignored. When the last reference goes and the node is the unparented owner of an
// exclusive pool, the pool is torn down in one step. Any other node is detached and freed, and
// each of its children loses one reference.
void release(JsonNode* node) {
  if (!node || !drop_ref(node)) return;
  Pool* pool = node->pool;
  if (pool->exclusive() && pool->owner() == node && !node->parent) {
    pool->destroy_whole();  // every other live node of the pool hangs below it
    return;
  }
  destroy(node);
}

// Replaces the node's text with an owned copy sized exactly to `text`, so text_cap equals
// text_len. Empty text leaves text null and length 0, with nothing allocated. On allocation
// failure the old text is already gone, and the node holds none.
bool set_owned_text(JsonNode* node, std::u16string_view text) {
  free_text(node);
  if (text.empty()) return true;
  char16_t* units = allocate_units(node->pool, text.size());
  if (!units) return false;
  std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
  node->text = units;
  node->text_len = static_cast<std::uint32_t>(text.size());
  node->text_cap = static_cast<std::uint32_t>(text.size());
  return true;
}

// Points at a shared literal. text_cap stays 0 after free_text, so the literal is never handed to
// the pool. Null gives "null"; otherwise `truth` picks "true" or "false".
void set_literal_text(JsonNode* node, JsonKind kind, bool truth) {
  free_text(node);
  const char16_t* literal = kind == JsonKind::Null ? kNullText : truth ? kTrueText : kFalseText;
  node->text = const_cast<char16_t*>(literal);
  node->text_len = static_cast<std::uint32_t>(std::char_traits<char16_t>::length(literal));
}

std::u16string decimal_text(double value) {
  // Not-a-number and infinities have no JSON spelling; null keeps the output JSON.
  if (!std::isfinite(value)) return u"null";
  // std::to_chars without a format gives the shortest text that reads back as the same double: 0.1
  // gives "0.1" and 1e21 gives "1e+21". Each ASCII char widens to one char16_t unit.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::u16string(buffer, result.ptr);
}

// -42 gives "-42". The longest int64 text has 20 characters, which fits the buffer.
std::u16string decimal_text(std::int64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::u16string(buffer, result.ptr);
}

// The kind is set before the list or index exists. If that allocation fails, the node is turned
// into a Null so release treats it as a scalar, and null is returned.
JsonNode* new_container(Pool* pool, JsonKind kind) {
  JsonNode* node = new_node(pool, kind);
  if (!node) return nullptr;
  if (kind == JsonKind::Array) {
    node->value.list = list_create(pool);
    if (node->value.list) return node;
  } else {
    node->value.index = index_create(pool);
    if (node->value.index) return node;
  }
  node->kind = JsonKind::Null;
  release(node);
  return nullptr;
}

// The node starts as Null, and make_container turns it into an empty Object. With no `beside`, it
// owns a new pool.
JsonNode* new_object(JsonNode* beside) {
  JsonNode* node = make_with(beside, JsonKind::Null);
  if (node && !make_container(node, JsonKind::Object)) {
    release(node);
    return nullptr;
  }
  return node;
}

// Built the same way as new_object, ending as an empty Array.
JsonNode* new_array(JsonNode* beside) {
  JsonNode* node = make_with(beside, JsonKind::Null);
  if (node && !make_container(node, JsonKind::Array)) {
    release(node);
    return nullptr;
  }
  return node;
}

JsonNode* new_null(JsonNode* beside) {
  JsonNode* node = make_with(beside, JsonKind::Null);
  if (node) set_literal_text(node, JsonKind::Null, false);
  return node;
}

// Keeps 1 or 0 in value.integer and the matching literal as its text.
JsonNode* new_logical(JsonNode* beside, bool value) {
  JsonNode* node = make_with(beside, JsonKind::Logical);
  if (node) {
    node->value.integer = value ? 1 : 0;
    set_literal_text(node, JsonKind::Logical, value);
  }
  return node;
}

// The text passes through until_zero before it is copied. If the copy fails, the node is released
// and null is returned.
JsonNode* new_string(JsonNode* beside, std::u16string_view text) {
  JsonNode* node = make_with(beside, JsonKind::String);
  if (node && !set_owned_text(node, until_zero(text))) {
    release(node);
    return nullptr;
  }
  return node;
}

// The value and its decimal text are kept together. A non-finite value keeps its bits in
// value.real, but its text is null.
JsonNode* new_real(JsonNode* beside, double value) {
  JsonNode* node = make_with(beside, JsonKind::Real);
  if (!node) return nullptr;
  node->value.real = value;
  if (!set_owned_text(node, decimal_text(value))) {
    release(node);
    return nullptr;
  }
  return node;
}

JsonNode* new_integer(JsonNode* beside, std::int64_t value) {
  JsonNode* node = make_with(beside, JsonKind::Integer);
  if (!node) return nullptr;
  node->value.integer = value;
  if (!set_owned_text(node, decimal_text(value))) {
    release(node);
    return nullptr;
  }
  return node;
}

// The text is stored as given after until_zero, with no parsing.
JsonNode* new_raw(JsonNode* beside, std::u16string_view text) {
  JsonNode* node = make_with(beside, JsonKind::Raw);
  if (node && !set_owned_text(node, until_zero(text))) {
    release(node);
    return nullptr;
  }
  return node;
}

// Unlike empty_content, this also frees the list or index itself, and the node ends as a Null with
// no storage. Children whose last reference went are freed after the node is reset.
void drop_content(JsonNode* node) {
  if (!node) return;
  Pending pending;
  if (is_container(node)) free_container(node, pending);
  free_text(node);
  node->value.integer = 0;
  // Until the caller gives it a new kind the node holds nothing at all.
  node->kind = JsonKind::Null;
  drain(pending);
}

// Keeps the node's kind and, for containers, its list or index at the current capacity, so the
// node can be refilled without new allocations. Only children, names and text go. Order slots are
// nulled one by one and all buckets are zeroed. A scalar's value becomes 0 while its kind stays.
void empty_content(JsonNode* node) {
  if (!node) return;
  Pending pending;
  if (node->kind == JsonKind::Object && node->value.index) {
    MemberIndex* index = node->value.index;
    for (std::int32_t k = 0; k < index->order.count; ++k) {
      JsonNode* member = index->order.items[k];
      index->order.items[k] = nullptr;
      free_name(node->pool, member);
      let_go(member, pending);
    }
    index->order.count = 0;
    std::memset(index->buckets, 0, static_cast<std::size_t>(index->bucket_count) * sizeof(JsonNode*));
  } else if (node->kind == JsonKind::Array && node->value.list) {
    NodeList* list = node->value.list;
    for (std::int32_t k = 0; k < list->count; ++k) {
      JsonNode* element = list->items[k];
      list->items[k] = nullptr;
      element->parent = nullptr;
      let_go(element, pending);
    }
    list->count = 0;
  } else {
    node->value.integer = 0;
  }
  free_text(node);
  drain(pending);
}

// Does nothing when the node already has that kind, so existing children survive. Otherwise the
// old content goes: containers and owned text through drop_content, literal or empty text by
// clearing the pointer. If the new list or index cannot be allocated, false is returned. The node
// is then either a Null or its old scalar kind, holding no text.
bool make_container(JsonNode* node, JsonKind kind) {
  if (node->kind == kind) return true;
  if (is_container(node) || node->text_cap) {
    drop_content(node);
  } else {  // a scalar without owned storage: nothing to free
    node->text = nullptr;
    node->text_len = 0;
  }
  if (kind == JsonKind::Array) {
    NodeList* list = list_create(node->pool);
    if (!list) return false;
    node->value.list = list;
  } else {
    MemberIndex* index = index_create(node->pool);
    if (!index) return false;
    node->value.index = index;
  }
  node->kind = kind;
  return true;
}

// Works from the parent's kind. Under an array, the node's slot is dropped. Under an object, its
// chain entry is unlinked, its order slot dropped and its name freed from the parent's pool; the
// name is freed only when the chain held the node. Every link field is cleared either way.
void detach_from_parent(JsonNode* node) {
  JsonNode* parent = node->parent;
  if (!parent) return;
  if (parent->kind == JsonKind::Array) {
    NodeList* list = parent->value.list;
    const std::int32_t position = list_find(list, node);
    if (position >= 0) list_remove(list, position);
  } else if (parent->kind == JsonKind::Object) {
    MemberIndex* index = parent->value.index;
    if (index_unlink(index, node)) {
      const std::int32_t position = list_find(&index->order, node);
      if (position >= 0) list_remove(&index->order, position);
      free_name(parent->pool, node);
    }
  }
  node->parent = nullptr;
  node->name = nullptr;
  node->name_len = 0;
  node->next_in_bucket = nullptr;
}

// Scalars and null count 0. For container kinds, the list or index is assumed to exist.
std::int32_t child_count(const JsonNode* node) {
  if (!node) return 0;
  if (node->kind == JsonKind::Array) return node->value.list->count;
  if (node->kind == JsonKind::Object) return node->value.index->order.count;
  return 0;
}

// An index out of range or a node of the wrong kind gives null.
JsonNode* element_at(const JsonNode* array, std::int64_t index) {
  if (!array || array->kind != JsonKind::Array) return nullptr;
  const NodeList* list = array->value.list;
  if (index < 0 || index >= list->count) return nullptr;
  return list->items[index];
}

// `position` is the member's place in member order; no name lookup is done.
JsonNode* member_at(const JsonNode* object, std::int64_t position) {
  if (!object || object->kind != JsonKind::Object) return nullptr;
  const NodeList& order = object->value.index->order;
  if (position < 0 || position >= order.count) return nullptr;
  return order.items[position];
}

JsonNode* child_at(const JsonNode* node, std::int64_t index) {
  if (!node) return nullptr;
  if (node->kind == JsonKind::Array) return element_at(node, index);
  if (node->kind == JsonKind::Object) return member_at(node, index);
  return nullptr;
}

// The hash picks the bucket and skips chain entries quickly, and names_equal settles each match. A
// lookup therefore needs the same hash that was used when the member was put in.
JsonNode* find_member(const JsonNode* object, std::u16string_view name, std::uint32_t hash) {
  if (!object || object->kind != JsonKind::Object) return nullptr;
  const MemberIndex* index = object->value.index;
  for (JsonNode* member = index->buckets[bucket_of(hash, index)]; member; member = member->next_in_bucket) {
    if (member->hash == hash && names_equal(member->name_view(), name)) return member;
  }
  return nullptr;
}

JsonNode* find_member(const JsonNode* object, std::u16string_view name) {
  return find_member(object, name, name_hash(name.data(), name.size()));
}

// A container of any other kind is converted to an Array first, which discards what it held. The
// child is stored without a new reference. On failure the child stays unattached.
bool append_child(JsonNode* container, JsonNode* child) {
  if (!container || !child) return false;
  if (container->kind != JsonKind::Array && !make_container(container, JsonKind::Array)) return false;
  NodeList* list = container->value.list;
  if (!list_append(container->pool, list, list_inline_items(list), child)) return false;
  note_attach(container, child);
  child->parent = container;
  return true;
}

// Makes sure the container is an Array, then accepts positions 0..count. A position equal to count
// appends.
bool insert_child(JsonNode* container, std::int64_t position, JsonNode* child) {
  if (!container || !child) return false;
  if (!make_container(container, JsonKind::Array)) return false;
  NodeList* list = container->value.list;
  if (position < 0 || position > list->count) return false;
  if (!list_insert(container->pool, list, list_inline_items(list), static_cast<std::int32_t>(position), child))
    return false;
  note_attach(container, child);
  child->parent = container;
  return true;
}

// Looks first for a member with an equal name. A match is replaced in place: the new child takes
// the old one's chain link, order position and name storage, and the old member is released.
// Otherwise the index grows once the count reaches the threshold, the name is copied into the
// container's pool (an empty name stores null), and the child goes at the end of the order list
// and the head of its chain. Putting "a":2 into {"a":1,"b":3} gives {"a":2,"b":3}, with a still
// first.
bool put_member(JsonNode* container, std::u16string_view name, std::uint32_t hash, JsonNode* child) {
  if (!container || !child) return false;
  if (container->kind != JsonKind::Object && !make_container(container, JsonKind::Object)) return false;
  MemberIndex* index = container->value.index;
  std::size_t bucket = bucket_of(hash, index);
  JsonNode** link = &index->buckets[bucket];
  for (; *link; link = &(*link)->next_in_bucket) {
    JsonNode* old = *link;
    if (old->hash != hash || !names_equal(old->name_view(), name)) continue;
    if (old == child) {
      // Already the member: only the caller's extra reference goes.
      child->refs.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
    // The new node takes the old one's place in the chain, in the order list and
    // its name storage.
    note_attach(container, child);
    child->name = old->name;
    child->name_len = old->name_len;
    child->hash = old->hash;
    child->next_in_bucket = old->next_in_bucket;
    child->parent = container;
    *link = child;
    const std::int32_t position = list_find(&index->order, old);
    if (position >= 0) index->order.items[position] = child;
    old->name = nullptr;
    old->name_len = 0;
    old->next_in_bucket = nullptr;
    old->parent = nullptr;
    release(old);
    return true;
  }
  // Growing changes the bucket count, so the bucket found earlier must be computed again.
  if (index->order.count >= index->threshold) {
    if (!index_grow(container->pool, index)) return false;
    bucket = bucket_of(hash, index);
  }
  char16_t* stored = nullptr;
  if (!name.empty()) {
    stored = allocate_units(container->pool, name.size());
    if (!stored) return false;
    copy_units(stored, name.data(), name.size());
  }
  // When the order list cannot grow, the copied name is given back, and the object is left
  // unchanged.
  if (!list_append(container->pool, &index->order, index_inline_order(index), child)) {
    if (stored) container->pool->deallocate(stored, name.size() * sizeof(char16_t));
    return false;
  }
  note_attach(container, child);
  child->name = stored;
  child->name_len = static_cast<std::uint32_t>(name.size());
  child->hash = hash;
  JsonNode*& head = index->buckets[bucket];
  child->next_in_bucket = head;
  head = child;
  child->parent = container;
  return true;
}

bool put_member(JsonNode* container, std::u16string_view name, JsonNode* child) {
  return put_member(container, name, name_hash(name.data(), name.size()), child);
}

// The element leaves the list, loses its parent and drops one reference. Later elements shift down
// by one.
bool remove_element_at(JsonNode* array, std::int64_t index) {
  if (!array || array->kind != JsonKind::Array) return false;
  NodeList* list = array->value.list;
  if (index < 0 || index >= list->count) return false;
  JsonNode* element = list->items[index];
  list_remove(list, static_cast<std::int32_t>(index));
  element->parent = nullptr;
  release(element);
  return true;
}

// Answers false when find_member finds no member with an equal name.
bool remove_named_member(JsonNode* object, std::u16string_view name) {
  JsonNode* member = find_member(object, name);
  if (!member) return false;
  MemberIndex* index = object->value.index;
  index_unlink(index, member);
  const std::int32_t position = list_find(&index->order, member);
  if (position >= 0) list_remove(&index->order, position);
  free_name(object->pool, member);
  release(member);
  return true;
}

// The new child takes the old one's slot. The old element's parent is cleared before its reference
// drops, so destroying it does not try to detach it from this array again.
bool replace_element_at(JsonNode* array, std::int64_t index, JsonNode* child) {
  if (!array || !child || array->kind != JsonKind::Array) return false;
  NodeList* list = array->value.list;
  if (index < 0 || index >= list->count) return false;
  JsonNode* old = list->items[index];
  note_attach(array, child);
  list->items[index] = child;
  child->parent = array;
  old->parent = nullptr;
  release(old);
  return true;
}

namespace {

// A copy of `source` without its children.
JsonNode* copy_shell(const JsonNode* source, Pool* pool) {
  // Copies kind and value into `pool`. Numbers get their text rebuilt from the value, strings and
  // raw texts are copied, and containers come out empty; deep_copy adds the children.
  JsonNode* node = new_node(pool, JsonKind::Null);
  if (!node) return nullptr;
  bool ok = true;
  switch (source->kind) {
    case JsonKind::Null:
      set_literal_text(node, JsonKind::Null, false);
      break;
    case JsonKind::Logical:
      node->kind = JsonKind::Logical;
      node->value.integer = source->value.integer;
      set_literal_text(node, JsonKind::Logical, source->value.integer != 0);
      break;
    case JsonKind::String:
    case JsonKind::Raw:
      node->kind = source->kind;
      ok = set_owned_text(node, source->text_view());
      break;
    case JsonKind::Real:
      node->kind = JsonKind::Real;
      node->value.real = source->value.real;
      ok = set_owned_text(node, decimal_text(source->value.real));
      break;
    case JsonKind::Integer:
      node->kind = JsonKind::Integer;
      node->value.integer = source->value.integer;
      ok = set_owned_text(node, decimal_text(source->value.integer));
      break;
    case JsonKind::Array:
    case JsonKind::Object:
      ok = make_container(node, source->kind);
      break;
  }
  if (!ok) {
    release(node);
    return nullptr;
  }
  return node;
}

}  // namespace

// The copy lives in the source's pool with no parent. It keeps member order and reuses each
// member's name and hash. On any failure the partial copy is released and null is returned.
JsonNode* deep_copy(const JsonNode* source) {
  if (!source) return nullptr;
  Pool* pool = source->pool;
  JsonNode* root = copy_shell(source, pool);
  if (!root || !is_container(root)) return root;
  // Each frame holds a source container, its copy and the next child position, so deep trees are
  // copied with an explicit stack instead of recursion.
  struct Frame {
    const JsonNode* source;
    JsonNode* copy;
    std::int32_t position;
  };
  std::vector<Frame> frames;
  frames.push_back({source, root, 0});
  while (!frames.empty()) {
    // `frame` refers into the vector, so it is used only before push_back may move the vector's
    // storage.
    Frame& frame = frames.back();
    if (frame.position >= child_count(frame.source)) {
      frames.pop_back();
      continue;
    }
    const JsonNode* child_source = child_at(frame.source, frame.position++);
    JsonNode* child = copy_shell(child_source, pool);
    const bool added = child && (frame.copy->kind == JsonKind::Array
                                     ? append_child(frame.copy, child)
                                     : put_member(frame.copy, child_source->name_view(), child_source->hash, child));
    if (!added) {
      release(child);
      release(root);
      return nullptr;
    }
    // A container child gets its own frame on top, so its children are copied before the parent's
    // next sibling.
    if (is_container(child)) frames.push_back({child_source, child, 0});
  }
  return root;
}

// Only the order list is rearranged; the hash buckets are untouched. The stable sort keeps members
// whose names collate equal in their previous order. Descending swaps the operands of the
// comparison.
bool sort_members(JsonNode* object, bool descending) {
  if (!object || object->kind != JsonKind::Object) return false;
  NodeList& order = object->value.index->order;
  std::stable_sort(order.items, order.items + order.count, [descending](const JsonNode* a, const JsonNode* b) {
    return descending ? compare_names(b->name_view(), a->name_view()) < 0
                      : compare_names(a->name_view(), b->name_view()) < 0;
  });
  return true;
}

// The text ends at its first zero byte, if it has one, before conversion from code page 936.
WideText to_wide_936(std::string_view text) {
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  return to_wide(text, CodePage::Gbk936);
}

// Converts the whole view without looking for a zero unit.
Text to_text_936(std::u16string_view text) { return from_wide(text, CodePage::Gbk936); }

}  // namespace rd::json
