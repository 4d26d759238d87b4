// SPDX-License-Identifier: MIT
#include "json/json_pool.h"

#include <cstdlib>
#include <new>

namespace rd::json {
namespace {

// Freed chunks wait here for the next pool of this thread, so a program that
// parses again and again reuses warm memory instead of going to the heap (and
// the heap to the system) each time. The state is trivially destructible, so a
// pool freed late in the thread's exit (a static document, say) still finds it;
// a closer frees the cached chunks at thread exit and shuts the cache.
struct ChunkCacheState {
  static constexpr std::size_t kSizes = 5;  // 4K, 8K, 16K, 32K, 64K
  void* heads[kSizes];
  std::size_t bytes;
  bool closed;
};
thread_local ChunkCacheState cache_state{};

struct ChunkCacheCloser {
  ~ChunkCacheCloser() {
    for (void*& head : cache_state.heads) {
      while (head) {
        void* next = *static_cast<void**>(head);
        std::free(head);
        head = next;
      }
    }
    cache_state.bytes = 0;
    cache_state.closed = true;
  }
};
thread_local ChunkCacheCloser cache_closer;

constexpr std::size_t kMaxCachedBytes = 8u << 20;

int cache_slot(std::size_t size) {
  for (std::size_t k = 0, s = 4096; k < ChunkCacheState::kSizes; ++k, s <<= 1)
    if (size == s) return static_cast<int>(k);
  return -1;
}

void* take_cached_chunk(std::size_t size) {
  const int k = cache_slot(size);
  if (k < 0 || !cache_state.heads[k]) return nullptr;
  void* chunk = cache_state.heads[k];
  cache_state.heads[k] = *static_cast<void**>(chunk);
  cache_state.bytes -= size;
  return chunk;
}

bool keep_cached_chunk(void* chunk, std::size_t size) {
  const int k = cache_slot(size);
  if (k < 0 || cache_state.closed || cache_state.bytes + size > kMaxCachedBytes) return false;
  (void)&cache_closer;  // makes sure this thread's closer exists
  *static_cast<void**>(chunk) = cache_state.heads[k];
  cache_state.heads[k] = chunk;
  cache_state.bytes += size;
  return true;
}

}  // namespace

Pool* Pool::create() {
  void* memory = std::malloc(sizeof(Pool));
  if (!memory) return nullptr;
  return new (memory) Pool();
}

void Pool::destroy() {
  Chunk* chunk = chunks_;
  while (chunk) {
    Chunk* previous = chunk->previous;
    if (!keep_cached_chunk(chunk, chunk->size)) std::free(chunk);
    chunk = previous;
  }
  while (large_) {
    LargeBlock* next = large_->next;
    std::free(large_);
    large_ = next;
  }
  this->~Pool();
  std::free(this);
}

std::size_t Pool::large_class(std::size_t bytes, std::size_t* rounded) {
  std::size_t size = 1024;
  std::size_t index = kSmallClasses;
  while (size < bytes) {
    size <<= 1;
    ++index;
  }
  *rounded = size;
  return index;
}

void* Pool::allocate_from_chunk(std::size_t bytes) {
  if (static_cast<std::size_t>(limit_ - cursor_) < bytes) {
    std::size_t size = next_chunk_size_;
    while (size - sizeof(Chunk) < bytes) size <<= 1;
    if (next_chunk_size_ < kMaxChunk) next_chunk_size_ <<= 1;
    void* memory = take_cached_chunk(size);
    if (!memory) memory = std::malloc(size);
    if (!memory) return nullptr;
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->size = size;
    chunk->previous = chunks_;
    chunks_ = chunk;
    // Blocks need only 8-byte alignment.
    cursor_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    limit_ = reinterpret_cast<char*>(chunk) + size;
    // The lines that allocation's own prefetching (kPrefetchDistance ahead) was
    // too late for.
    for (std::size_t offset = 0; offset < kPrefetchDistance && offset < size; offset += 64)
      __builtin_prefetch(reinterpret_cast<char*>(chunk) + offset, 1, 3);
  }
  void* block = cursor_;
  cursor_ += bytes;
  return block;
}

void* Pool::allocate_slow(std::size_t bytes) {
  if (bytes <= kSmallLimit) return allocate_from_chunk(small_class(bytes) * 8);
  if (bytes > kLargeLimit) {
    auto* block = static_cast<LargeBlock*>(std::malloc(sizeof(LargeBlock) + bytes));
    if (!block) return nullptr;
    block->previous = nullptr;
    block->next = large_;
    if (large_) large_->previous = block;
    large_ = block;
    return block + 1;
  }
  std::size_t rounded = 0;
  const std::size_t index = large_class(bytes, &rounded);
  if (FreeBlock* block = free_[index]) {
    free_[index] = block->next;
    return block;
  }
  return allocate_from_chunk(rounded);
}

void Pool::deallocate_slow(void* block, std::size_t bytes) {
  if (!block) return;
  if (bytes > kLargeLimit) {
    LargeBlock* large = static_cast<LargeBlock*>(block) - 1;
    if (large->previous)
      large->previous->next = large->next;
    else
      large_ = large->next;
    if (large->next) large->next->previous = large->previous;
    std::free(large);
    return;
  }
  std::size_t rounded = 0;
  const std::size_t index = large_class(bytes, &rounded);
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = free_[index];
  free_[index] = free_block;
}

}  // namespace rd::json
