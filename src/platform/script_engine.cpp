// SPDX-License-Identifier: MIT
#include "platform/script_engine.h"

#include <duktape.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define RD_SCRIPT_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_SCRIPT_ARENA_ASAN 1
#endif
#endif
#ifdef RD_SCRIPT_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace rd {
namespace {

// Only reached on an error outside a protected call or an internal assertion; every
// call below is protected, so this is a last resort the heap cannot recover from.
void fatal_handler(void*, const char*) { std::abort(); }

// The heap allocator below is left out of the fuzzers' coverage: its branches
// follow the engine's allocation pattern, not the input, and counting them only
// slows every execution down.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

// Under AddressSanitizer the parts of a chunk that hold no live block (headers,
// freed blocks, the unused rest) are poisoned, so an overrun from one block into
// the next is still caught although they share one system allocation.
void poison(const void* p, std::size_t n) {
#ifdef RD_SCRIPT_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void unpoison(const void* p, std::size_t n) {
#ifdef RD_SCRIPT_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// Every block of a script heap starts on this alignment, as malloc's would.
constexpr std::size_t kAlign = alignof(std::max_align_t);
constexpr std::size_t round_up(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }
// A block's header holds its size.
constexpr std::size_t kHeader = round_up(sizeof(std::size_t));

}  // namespace

// The heap of one engine. Blocks are cut from the current chunk one after the
// other, each behind a header holding its size (so realloc knows how much to
// copy). Freeing gives memory back only for the block at the top of the current
// chunk, which is also the one block that can grow in place; everything else is
// returned when the arena goes. That wastes what the engine frees while it runs,
// but an engine here lives for one evaluation and frees little before its end.
class ScriptArena {
 public:
  explicit ScriptArena(std::size_t limit) : limit_(limit) {}
  ~ScriptArena() {
    while (chunk_) {
      ChunkHead* const chunk = chunk_;
      unpoison(chunk, sizeof(ChunkHead));
      const std::size_t size = chunk->size;
      chunk_ = chunk->prev;
      unpoison(chunk, size);
      std::free(chunk);
    }
  }
  ScriptArena(const ScriptArena&) = delete;
  ScriptArena& operator=(const ScriptArena&) = delete;

  std::size_t reserved() const { return reserved_; }

  void* allocate(std::size_t size) {
    if (size > limit_) return nullptr;
    const std::size_t need = kHeader + round_up(size);
    if (static_cast<std::size_t>(end_ - top_) < need && !add_chunk(need)) return nullptr;
    std::byte* const header = top_;
    top_ += need;
    unpoison(header, kHeader + size);
    std::memcpy(header, &size, sizeof size);
    poison(header, kHeader);
    return header + kHeader;
  }

  void* reallocate(void* ptr, std::size_t size) {
    if (!ptr) return allocate(size);
    auto* const block = static_cast<std::byte*>(ptr);
    const std::size_t old = size_of(block);
    const bool at_top = block + round_up(old) == top_;
    if (size <= old) {
      set_size(block, size);
      poison(block + size, old - size);
      if (at_top) top_ = block + round_up(size);
      return block;
    }
    if (at_top && size <= limit_ && round_up(size) <= static_cast<std::size_t>(end_ - block)) {
      set_size(block, size);
      unpoison(block, size);
      top_ = block + round_up(size);
      return block;
    }
    void* const moved = allocate(size);
    if (!moved) return nullptr;  // the old block stays as it was
    std::memcpy(moved, block, old);
    release(block);
    return moved;
  }

  void release(void* ptr) {
    if (!ptr) return;
    auto* const block = static_cast<std::byte*>(ptr);
    std::byte* const header = block - kHeader;
    std::size_t size;
    unpoison(header, sizeof size);
    std::memcpy(&size, header, sizeof size);
    poison(header, kHeader + size);
    if (block + round_up(size) == top_) top_ = header;
  }

 private:
  // The first chunks stay below 128 KiB: the C library's allocator (and the
  // sanitizer's) serves such blocks from memory it keeps and reuses, where a larger
  // one is a fresh mapping of its own whose pages fault in on first use. Four of
  // them hold an engine's start-up (about 200 KiB) and a 2000-character
  // evaluation; after them each chunk is twice the one before, so even a heap at
  // the limit is a dozen chunks.
  static constexpr std::size_t kSmallChunk = std::size_t{120} << 10;
  static constexpr int kSmallChunks = 4;

  struct ChunkHead {
    ChunkHead* prev;
    std::size_t size;
  };
  static constexpr std::size_t kChunkHead = round_up(sizeof(ChunkHead));

  static std::size_t size_of(const std::byte* block) {
    std::size_t size;
    unpoison(block - kHeader, sizeof size);
    std::memcpy(&size, block - kHeader, sizeof size);
    poison(block - kHeader, kHeader);
    return size;
  }
  static void set_size(std::byte* block, std::size_t size) {
    unpoison(block - kHeader, sizeof size);
    std::memcpy(block - kHeader, &size, sizeof size);
    poison(block - kHeader, kHeader);
  }

  // Starts a new chunk with room for `need` bytes; what is left of the current one
  // stays unused. False when that would pass the limit or the system has no memory.
  bool add_chunk(std::size_t need) {
    const std::size_t room = limit_ - reserved_;
    if (need > room || room - need < kChunkHead) return false;
    std::size_t size = next_chunk_ > need + kChunkHead ? next_chunk_ : need + kChunkHead;
    if (size > room) size = room;
    auto* const memory = static_cast<std::byte*>(std::malloc(size));
    if (!memory) return false;
    chunk_ = new (memory) ChunkHead{chunk_, size};
    poison(memory, size);
    reserved_ += size;
    ++chunk_count_;
    next_chunk_ = chunk_count_ < kSmallChunks ? kSmallChunk : size * 2;
    top_ = memory + kChunkHead;
    end_ = memory + size;
    return true;
  }

  const std::size_t limit_;
  std::size_t reserved_ = 0;
  std::size_t next_chunk_ = kSmallChunk;
  int chunk_count_ = 0;
  ChunkHead* chunk_ = nullptr;  // the current chunk; earlier ones through prev
  std::byte* top_ = nullptr;    // next free byte of the current chunk
  std::byte* end_ = nullptr;    // end of the current chunk
};

namespace {

void* arena_alloc(void* arena, duk_size_t size) { return static_cast<ScriptArena*>(arena)->allocate(size); }
void* arena_realloc(void* arena, void* ptr, duk_size_t size) {
  return static_cast<ScriptArena*>(arena)->reallocate(ptr, size);
}
void arena_free(void* arena, void* ptr) { static_cast<ScriptArena*>(arena)->release(ptr); }

#ifdef __clang__
#pragma clang attribute pop
#endif

}  // namespace

std::string cesu8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char16_t unit : text) {
    const auto u = static_cast<unsigned>(unit);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

WideText utf16_from_cesu8(std::string_view bytes) {
  // The engine's strings are extended UTF-8: normally CESU-8, but a host could put
  // longer sequences in (code points above U+FFFF), which become surrogate pairs
  // here. Anything malformed becomes U+FFFD, one per bad byte.
  WideText out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint64_t cp = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
      extra = 1, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      extra = 3, cp = lead & 0x07;
    } else if (lead >= 0xF8 && lead < 0xFC) {
      extra = 4, cp = lead & 0x03;
    } else if (lead >= 0xFC && lead < 0xFE) {
      extra = 5, cp = lead & 0x01;
    } else if (lead == 0xFE) {
      extra = 6, cp = 0;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (i + extra >= bytes.size()) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(cp));
    } else if (cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(u'\uFFFD');
    }
    i += extra + 1;
  }
  return out;
}

ScriptEngine::ScriptEngine()
    : arena_(std::make_unique<ScriptArena>(kHeapLimit)),
      ctx_(duk_create_heap(arena_alloc, arena_realloc, arena_free, arena_.get(), fatal_handler)) {}

ScriptEngine::~ScriptEngine() {
  if (ctx_) duk_destroy_heap(ctx_);
}

std::size_t ScriptEngine::heap_size() const { return arena_->reserved(); }

// The engine reports errors by unwinding with longjmp, so everything that can fail
// (also a push that runs out of memory) runs inside duk_safe_call, and the functions
// it runs hold no C++ object with a destructor: the texts are encoded beforehand.
namespace {

struct Encoded {
  const char* data;
  std::size_t size;
};

struct StatementCall {
  Encoded source;
};

duk_ret_t run_statement(duk_context* ctx, void* udata) {
  const auto* call = static_cast<const StatementCall*>(udata);
  duk_push_lstring(ctx, call->source.data, call->source.size);
  duk_push_string(ctx, "statement");
  // Global (not eval) code, so the functions it declares become globals.
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  duk_pop(ctx);
  return 0;
}

struct FunctionCall {
  std::string_view name;
  const Encoded* args;
  std::size_t arg_count;
  bool want_number;
};

duk_ret_t run_function(duk_context* ctx, void* udata) {
  const auto* call = static_cast<const FunctionCall*>(udata);
  duk_require_stack(ctx, static_cast<duk_idx_t>(call->arg_count + 2));
  duk_get_global_lstring(ctx, call->name.data(), call->name.size());
  duk_require_function(ctx, -1);
  for (std::size_t i = 0; i < call->arg_count; ++i) duk_push_lstring(ctx, call->args[i].data, call->args[i].size);
  duk_call(ctx, static_cast<duk_idx_t>(call->arg_count));
  if (call->want_number) {
    // Numbers, strings and booleans convert; an object result counts as failure.
    if (duk_is_object(ctx, -1)) duk_type_error(ctx, "not a number");
    duk_to_number(ctx, -1);
  } else if (duk_is_undefined(ctx, -1)) {
    duk_pop(ctx);
    duk_push_string(ctx, "");
  } else {
    duk_to_string(ctx, -1);
  }
  return 1;
}

}  // namespace

bool ScriptEngine::execute_statement(std::u16string_view source) {
  if (!ctx_) return false;
  const std::string bytes = cesu8_from_utf16(source);
  StatementCall call{{bytes.data(), bytes.size()}};
  const bool ok = duk_safe_call(ctx_, run_statement, &call, 0, 1) == DUK_EXEC_SUCCESS;
  duk_pop(ctx_);  // undefined, or the error
  return ok;
}

bool ScriptEngine::call(std::string_view name, std::initializer_list<std::u16string_view> args, bool want_number) {
  if (!ctx_) return false;
  std::vector<std::string> encoded;
  encoded.reserve(args.size());
  for (const auto arg : args) encoded.push_back(cesu8_from_utf16(arg));
  std::vector<Encoded> views;
  views.reserve(encoded.size());
  for (const auto& e : encoded) views.push_back({e.data(), e.size()});
  FunctionCall call{name, views.data(), views.size(), want_number};
  if (duk_safe_call(ctx_, run_function, &call, 0, 1) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx_);
    return false;
  }
  return true;
}

std::optional<WideText> ScriptEngine::run_text(std::string_view name, std::initializer_list<std::u16string_view> args) {
  if (!call(name, args, false)) return std::nullopt;
  duk_size_t length = 0;
  const char* bytes = duk_get_lstring(ctx_, -1, &length);
  WideText result = bytes ? utf16_from_cesu8(std::string_view(bytes, length)) : WideText();
  duk_pop(ctx_);
  return result;
}

std::optional<long> ScriptEngine::run_integer(std::string_view name, std::initializer_list<std::u16string_view> args) {
  if (!call(name, args, true)) return std::nullopt;
  const double value = duk_get_number(ctx_, -1);
  duk_pop(ctx_);
  if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(std::numeric_limits<long>::max()))
    return std::nullopt;
  return static_cast<long>(std::trunc(value));
}

}  // namespace rd
