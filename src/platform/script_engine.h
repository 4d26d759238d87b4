// SPDX-License-Identifier: MIT
#pragma once
// A small ECMAScript engine (Duktape) for the few fixed script sources the text
// helpers evaluate: run a statement that defines functions, then call one of them
// by name with string arguments.
//
// Each ScriptEngine owns a fresh heap of its own and nothing is registered in it:
// there is no print, no module loader and no access to files, processes or the
// network, so evaluating a text can only compute a value. Texts go in and come out
// as UTF-16; characters outside the BMP travel as surrogate pairs, as the language
// sees them (String.length counts UTF-16 units).
//
// Nothing raises: a syntax error, a run-time error, a missing function, a heap
// that could not be created or a script that runs out of memory make the calls
// report failure.
//
// Memory: each engine takes its heap from the system in a few chunks, hands it out
// by bumping a pointer and gives it all back at once when the engine is destroyed
// (the engines live for one short evaluation, and building the language's
// built-ins alone costs about 1500 small allocations). A heap never grows past
// kHeapLimit; beyond it the script fails as out of memory.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "base/text.h"

struct duk_hthread;

namespace rd {

class ScriptArena;

class ScriptEngine {
 public:
  // The most one engine's heap takes from the system. Memory freed while the
  // engine runs is not reused, so this bounds everything a script allocates. An
  // engine starts with about 200 KiB; unescaping a 2000-character answer takes
  // under 400 KiB, and an escaped text of 12 MB still fits. The limit stops a
  // runaway script (a string doubled in a loop) long before it hurts the process.
  static constexpr std::size_t kHeapLimit = std::size_t{64} << 20;

  ScriptEngine();
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // False when the heap could not be created; every call then fails.
  bool valid() const { return ctx_ != nullptr; }

  // Bytes this engine's heap has taken from the system so far (at most kHeapLimit).
  std::size_t heap_size() const;

  // Runs `source` as global code (typically function declarations). False on a
  // syntax or run-time error.
  bool execute_statement(std::u16string_view source);

  // Calls the global function `name` with string arguments. The result is the
  // returned value as text (undefined gives empty text, other values their
  // string form); nullopt when the call failed.
  std::optional<WideText> run_text(std::string_view name, std::initializer_list<std::u16string_view> args = {});

  // As run_text, but the result is converted to a number and truncated to an
  // integer; nullopt when the call failed or the result is not a number.
  std::optional<long> run_integer(std::string_view name, std::initializer_list<std::u16string_view> args = {});

 private:
  // Leaves the function's result on the value stack, converted to a string or a
  // number; false (stack unchanged) on failure.
  bool call(std::string_view name, std::initializer_list<std::u16string_view> args, bool want_number);

  std::unique_ptr<ScriptArena> arena_;  // declared first: outlives the heap in it
  duk_hthread* ctx_ = nullptr;
};

// Conversions between UTF-16 and the engine's internal string encoding
// (CESU-8: every UTF-16 unit, also a lone surrogate, as a 1- to 3-byte sequence).
// Exposed for tests.
std::string cesu8_from_utf16(std::u16string_view text);
WideText utf16_from_cesu8(std::string_view bytes);

}  // namespace rd
