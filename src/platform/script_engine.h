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
// Nothing raises: a syntax error, a run-time error, a missing function or a heap
// that could not be created make the calls report failure.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/text.h"

struct duk_hthread;

namespace rd {

class ScriptEngine {
 public:
  ScriptEngine();
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // False when the heap could not be created; every call then fails.
  bool valid() const { return ctx_ != nullptr; }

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

  duk_hthread* ctx_ = nullptr;
};

// Conversions between UTF-16 and the engine's internal string encoding
// (CESU-8: every UTF-16 unit, also a lone surrogate, as a 1- to 3-byte sequence).
// Exposed for tests.
std::string cesu8_from_utf16(std::u16string_view text);
WideText utf16_from_cesu8(std::string_view bytes);

}  // namespace rd
