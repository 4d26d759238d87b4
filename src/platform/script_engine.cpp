#include "platform/script_engine.h"

#include <duktape.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace rd {
namespace {

// Only reached on an error outside a protected call or an internal assertion; every
// call below is protected, so this is a last resort the heap cannot recover from.
void fatal_handler(void*, const char*) { std::abort(); }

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

ScriptEngine::ScriptEngine() : ctx_(duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal_handler)) {}

ScriptEngine::~ScriptEngine() {
  if (ctx_) duk_destroy_heap(ctx_);
}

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

std::optional<WideText> ScriptEngine::run_text(std::string_view name,
                                               std::initializer_list<std::u16string_view> args) {
  if (!call(name, args, false)) return std::nullopt;
  duk_size_t length = 0;
  const char* bytes = duk_get_lstring(ctx_, -1, &length);
  WideText result = bytes ? utf16_from_cesu8(std::string_view(bytes, length)) : WideText();
  duk_pop(ctx_);
  return result;
}

std::optional<long> ScriptEngine::run_integer(std::string_view name,
                                              std::initializer_list<std::u16string_view> args) {
  if (!call(name, args, true)) return std::nullopt;
  const double value = duk_get_number(ctx_, -1);
  duk_pop(ctx_);
  if (!std::isfinite(value) || std::fabs(value) >= static_cast<double>(std::numeric_limits<long>::max()))
    return std::nullopt;
  return static_cast<long>(std::trunc(value));
}

}  // namespace rd
