#pragma once
// Per-tree storage for JSON nodes and everything they own (texts, element lists,
// member indexes). A tree parsed from text makes tens of thousands of small blocks;
// taking them from a bump pointer with size-class free lists keeps the parser off
// the general heap and lets a whole tree go back in a few large frees.
//
// A pool lives while any node allocated from it lives: nodes announce their birth
// and death, and the last death deletes the pool. Like the tree itself, a pool is
// used by one thread at a time.
#include <cstddef>
#include <cstdint>

namespace rd::json {

class Pool {
 public:
  // A new pool with no live nodes, or nullptr when no storage can be had.
  static Pool* create();

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // `bytes` of storage aligned for any node field, or nullptr. Never returns
  // nullptr for 0 bytes' worth of a request; callers skip empty requests.
  void* allocate(std::size_t bytes);
  // Gives back a block; `bytes` must be the size it was allocated with.
  void deallocate(void* block, std::size_t bytes);

  void node_born() { ++live_nodes_; }
  // The last node's death frees the pool with every block still in it.
  void node_died() {
    if (--live_nodes_ == 0) destroy();
  }

 private:
  Pool() = default;
  ~Pool() = default;
  void destroy();
  void* allocate_from_chunk(std::size_t bytes);

  // Blocks up to kSmallLimit bytes come in 8-byte steps, larger ones up to
  // kLargeLimit in powers of two; anything larger goes straight to the heap.
  static constexpr std::size_t kSmallLimit = 512;
  static constexpr std::size_t kSmallClasses = kSmallLimit / 8;
  static constexpr std::size_t kLargeLimit = 64 * 1024;
  static constexpr std::size_t kLargeClasses = 7;  // 1K, 2K, ... 64K
  static constexpr std::size_t kClasses = kSmallClasses + kLargeClasses;

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    Chunk* previous;
  };

  static std::size_t class_of(std::size_t bytes, std::size_t* rounded);

  std::int64_t live_nodes_ = 0;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t next_chunk_size_ = 4096;
  FreeBlock* free_[kClasses] = {};
};

}  // namespace rd::json
