#include "json/json_pool.h"

#include <cstdlib>
#include <new>

namespace rd::json {
namespace {

// Freed chunks wait here for the next pool of this thread, so a program that
// parses again and again reuses warm memory instead of going to the heap (and
// the heap to the system) each time.
class ChunkCache {
 public:
  static constexpr std::size_t kSizes = 5;  // 4K, 8K, 16K, 32K, 64K
  static constexpr std::size_t kMaxBytes = 8u << 20;

  ~ChunkCache() {
    for (void*& head : heads_) {
      while (head) {
        void* next = *static_cast<void**>(head);
        std::free(head);
        head = next;
      }
    }
  }
  static int slot(std::size_t size) {
    for (std::size_t k = 0, s = 4096; k < kSizes; ++k, s <<= 1)
      if (size == s) return static_cast<int>(k);
    return -1;
  }
  void* take(std::size_t size) {
    const int k = slot(size);
    if (k < 0 || !heads_[k]) return nullptr;
    void* chunk = heads_[k];
    heads_[k] = *static_cast<void**>(chunk);
    bytes_ -= size;
    return chunk;
  }
  bool keep(void* chunk, std::size_t size) {
    const int k = slot(size);
    if (k < 0 || bytes_ + size > kMaxBytes) return false;
    *static_cast<void**>(chunk) = heads_[k];
    heads_[k] = chunk;
    bytes_ += size;
    return true;
  }

 private:
  void* heads_[kSizes] = {};
  std::size_t bytes_ = 0;
};

ChunkCache& chunk_cache() {
  thread_local ChunkCache cache;
  return cache;
}

}  // namespace

Pool* Pool::create() {
  void* memory = std::malloc(sizeof(Pool));
  if (!memory) return nullptr;
  return new (memory) Pool();
}

void Pool::destroy() {
  Chunk* chunk = chunks_;
  ChunkCache& cache = chunk_cache();
  while (chunk) {
    Chunk* previous = chunk->previous;
    if (!cache.keep(chunk, chunk->size)) std::free(chunk);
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
    void* memory = chunk_cache().take(size);
    if (!memory) memory = std::malloc(size);
    if (!memory) return nullptr;
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->size = size;
    chunk->previous = chunks_;
    chunks_ = chunk;
    // Blocks need only 8-byte alignment.
    cursor_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    limit_ = reinterpret_cast<char*>(chunk) + size;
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
