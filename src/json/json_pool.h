// SPDX-License-Identifier: MIT
#pragma once
// Per-tree storage for JSON nodes and everything they own (texts, element lists,
// member indexes). A tree parsed from text makes tens of thousands of small blocks;
// taking them from a bump pointer with size-class free lists keeps the parser off
// the general heap and lets a whole tree go back in a few large frees.
//
// A pool lives while any node allocated from it lives: nodes announce their birth
// and death, and the last death deletes the pool. Like the tree itself, a pool is
// used by one thread at a time.
//
// The first node of a pool is its owner. While the pool stays "exclusive" (no
// node of it was shared by a second holder, handed out on its own, or mixed with
// nodes of another pool), every other live node hangs below the owner with a
// single reference, so the owner's death can free the pool whole without visiting
// its nodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

class Pool {
 public:
  // A new pool with no live nodes, or nullptr when no storage can be had.
  static Pool* create();

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // `bytes` of storage aligned for any node field, or nullptr.
  void* allocate(std::size_t bytes) {
#ifdef RD_JSON_POOL_PASSTHROUGH
    return std::malloc(bytes ? bytes : 1);
#else
    if (bytes <= kSmallLimit) {
      const std::size_t index = small_class(bytes);
      if (FreeBlock* block = free_[index]) {
        free_[index] = block->next;
        return block;
      }
      const std::size_t rounded = index * 8;
      if (static_cast<std::size_t>(limit_ - cursor_) >= rounded) {
        void* block = cursor_;
        cursor_ += rounded;
        // A parse fills its chunks front to back, and writing into lines that are
        // not in the cache stalls it: ask for them well ahead of use.
        // (An address, not a pointer: it may lie past the chunk, which a
        // prefetch does not mind.)
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(cursor_) + kPrefetchDistance),
                           1, 3);
        return block;
      }
    }
    return allocate_slow(bytes);
#endif
  }
  // Gives back a block; `bytes` must be the size it was allocated with.
  void deallocate(void* block, std::size_t bytes) {
#ifdef RD_JSON_POOL_PASSTHROUGH
    (void)bytes;
    std::free(block);
#else
    if (bytes <= kSmallLimit && block) {
      auto* free_block = static_cast<FreeBlock*>(block);
      const std::size_t index = small_class(bytes);
      free_block->next = free_[index];
      free_[index] = free_block;
      return;
    }
    deallocate_slow(block, bytes);
#endif
  }

  void node_born() { ++live_nodes_; }
  // The last node's death frees the pool with every block still in it.
  void node_died() {
    if (--live_nodes_ == 0) destroy();
  }

  const void* owner() const { return owner_; }
  void set_owner(const void* node) { owner_ = node; }
  bool exclusive() const { return exclusive_; }
  void lose_exclusivity() { exclusive_ = false; }
  // Frees the pool and every block in it at once; only for an exclusive pool
  // whose owner dies.
  void destroy_whole() { destroy(); }

 private:
  Pool() = default;
  ~Pool() = default;
  void destroy();
  void* allocate_from_chunk(std::size_t bytes);
  void* allocate_slow(std::size_t bytes);
  void deallocate_slow(void* block, std::size_t bytes);

  // Blocks up to kSmallLimit bytes come in 8-byte steps (class = size / 8, with
  // class 0 unused), larger ones up to kLargeLimit in powers of two; anything
  // larger goes straight to the heap.
  static constexpr std::size_t kSmallLimit = 512;
  static constexpr std::size_t kSmallClasses = kSmallLimit / 8 + 1;
  static constexpr std::size_t kLargeLimit = 64 * 1024;
  static constexpr std::size_t kLargeClasses = 7;  // 1K, 2K, ... 64K
  static constexpr std::size_t kClasses = kSmallClasses + kLargeClasses;
  // Chunks grow from 4 KB to this; small enough that the heap reuses them.
  static constexpr std::size_t kMaxChunk = 64 * 1024;
  // How far ahead of the bump pointer allocation prefetches (measured on the
  // canada corpus: 2 KB gave the fastest parse, 256 bytes half the gain).
  static constexpr std::size_t kPrefetchDistance = 2048;

  static std::size_t small_class(std::size_t bytes) { return bytes ? (bytes + 7) >> 3 : 1; }

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* previous;
    std::size_t size;
  };
  // Blocks beyond kLargeLimit come from the heap one by one, linked so that
  // freeing the pool whole frees them too.
  struct LargeBlock {
    LargeBlock* previous;
    LargeBlock* next;
  };

  static std::size_t large_class(std::size_t bytes, std::size_t* rounded);

  std::int64_t live_nodes_ = 0;
  const void* owner_ = nullptr;
#ifdef RD_JSON_POOL_PASSTHROUGH
  bool exclusive_ = false;  // every block must be freed on its own
#else
  bool exclusive_ = true;
#endif
  LargeBlock* large_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t next_chunk_size_ = 4096;
  FreeBlock* free_[kClasses] = {};
};

}  // namespace rd::json
