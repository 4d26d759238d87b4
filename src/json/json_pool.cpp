#include "json/json_pool.h"

#include <cstdlib>
#include <new>

// Under AddressSanitizer every block is its own heap allocation, so use after
// free and overruns inside a tree are caught instead of hidden by the pool.
#if defined(__SANITIZE_ADDRESS__)
#define RD_JSON_POOL_PASSTHROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_JSON_POOL_PASSTHROUGH 1
#endif
#endif

namespace rd::json {

Pool* Pool::create() {
  void* memory = std::malloc(sizeof(Pool));
  if (!memory) return nullptr;
  return new (memory) Pool();
}

void Pool::destroy() {
  Chunk* chunk = chunks_;
  while (chunk) {
    Chunk* previous = chunk->previous;
    std::free(chunk);
    chunk = previous;
  }
  this->~Pool();
  std::free(this);
}

std::size_t Pool::class_of(std::size_t bytes, std::size_t* rounded) {
  if (bytes <= kSmallLimit) {
    const std::size_t steps = (bytes + 7) / 8;
    *rounded = steps * 8;
    return steps - 1;
  }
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
    if (next_chunk_size_ < (1u << 20)) next_chunk_size_ <<= 1;
    auto* chunk = static_cast<Chunk*>(std::malloc(size));
    if (!chunk) return nullptr;
    chunk->previous = chunks_;
    chunks_ = chunk;
    // Chunk headers are 8 bytes; blocks need only 8-byte alignment.
    cursor_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    limit_ = reinterpret_cast<char*>(chunk) + size;
  }
  void* block = cursor_;
  cursor_ += bytes;
  return block;
}

#ifdef RD_JSON_POOL_PASSTHROUGH

void* Pool::allocate(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void Pool::deallocate(void* block, std::size_t) { std::free(block); }

#else

void* Pool::allocate(std::size_t bytes) {
  if (bytes > kLargeLimit) return std::malloc(bytes);
  std::size_t rounded = 0;
  const std::size_t index = class_of(bytes ? bytes : 1, &rounded);
  if (FreeBlock* block = free_[index]) {
    free_[index] = block->next;
    return block;
  }
  return allocate_from_chunk(rounded);
}

void Pool::deallocate(void* block, std::size_t bytes) {
  if (!block) return;
  if (bytes > kLargeLimit) {
    std::free(block);
    return;
  }
  std::size_t rounded = 0;
  const std::size_t index = class_of(bytes ? bytes : 1, &rounded);
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = free_[index];
  free_[index] = free_block;
}

#endif

}  // namespace rd::json
