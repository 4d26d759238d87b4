// SPDX-License-Identifier: MIT
#include "json/json_parser.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "json/json_member_index.h"
#include "json/json_number.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define RD_JSON_SIMD_SCAN 1
#endif

namespace rd::json {
namespace {

constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hex_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Units that end a run of ordinary units outside quotes: the quotes, the
// backslash, the structural characters and the terminating zero.
struct PlainStops {
  bool table[128] = {};
  constexpr PlainStops() {
    for (char16_t c : u"\"'\\{}[]:,") table[c] = true;  // includes the zero unit
  }
};
constexpr PlainStops kPlainStops;

// The scan functions look for the next unit that matters, 8 units a step. `end`
// is one past the terminating zero unit: loads never reach beyond it.
#ifdef RD_JSON_SIMD_SCAN
inline int quoted_mask(__m128i v, __m128i quote) {
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\'))),
                                   _mm_cmpeq_epi16(v, _mm_setzero_si128()));
  return _mm_movemask_epi8(hit);
}

// Outside quotes the stops are the zero unit and 0x22 0x27 0x2C 0x3A 0x5B 0x5C
// 0x5D 0x7B 0x7D. OR-ing 0x20 folds 0x5B..0x5D onto 0x7B..0x7D, so one range test
// catches the brackets, braces and backslash (and '|', 0x7C, weeded out later).
inline int plain_mask(__m128i v) {
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi16(0x20));
  const __m128i in_row =
      _mm_and_si128(_mm_cmpgt_epi16(folded, _mm_set1_epi16(0x7A)), _mm_cmplt_epi16(folded, _mm_set1_epi16(0x7E)));
  __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()), _mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\'')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u',')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_set1_epi16(u':')));
  return _mm_movemask_epi8(_mm_or_si128(hit, in_row));
}

inline const char16_t* find_quoted_stop(const char16_t* p, const char16_t* end, char16_t quote) {
  const __m128i q = _mm_set1_epi16(static_cast<short>(quote));
  for (; p + 8 <= end; p += 8) {
    const int mask = quoted_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), q);
    if (mask) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
  for (;; ++p) {
    const char16_t c = *p;
    if (c == quote || c == u'\\' || c == 0) return p;
  }
}

// The first unit at or after p that is not a blank (space, tab, CR, LF).
inline const char16_t* find_non_blank(const char16_t* p, const char16_t* end) {
  for (; p + 8 <= end; p += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_cmpeq_epi16(v, _mm_set1_epi16(u' '));
    // Indentation is mostly spaces: eight of them need no further look.
    if (_mm_movemask_epi8(space) == 0xFFFF) continue;
    __m128i blank = _mm_or_si128(space, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\n')));
    blank = _mm_or_si128(blank, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\r')));
    blank = _mm_or_si128(blank, _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\t')));
    const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
    if (mask) return p + (__builtin_ctz(mask) >> 1);
  }
  while (is_trim_unit(*p)) ++p;
  return p;
}

inline const char16_t* find_plain_stop(const char16_t* p, const char16_t* end) {
  // Tokens are short: look at a few units one by one before going wide.
  for (int k = 0; k < 4; ++k, ++p) {
    const char16_t c = *p;
    if (c < 128 && kPlainStops.table[c]) return p;
  }
  for (; p + 8 <= end; p += 8) {
    int mask = plain_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    while (mask) {
      const char16_t* candidate = p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
      if (*candidate != u'|') return candidate;
      mask &= mask - 1;  // both bytes of the unit
      mask &= mask - 1;
    }
  }
  for (;; ++p) {
    const char16_t c = *p;
    if (c < 128 && kPlainStops.table[c]) return p;
  }
}

inline std::size_t first_zero(const char16_t* text, std::size_t size) {
  const char16_t* p = text;
  const char16_t* end = text + size;
  for (; p + 8 <= end; p += 8) {
    const int mask =
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
    if (mask) return static_cast<std::size_t>(p - text) + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
  }
  for (; p < end; ++p)
    if (*p == 0) break;
  return static_cast<std::size_t>(p - text);
}
// The value of the 8 digit units in d (each already less '0'): pairs, then quads,
// then the whole.
[[gnu::always_inline]] inline std::uint32_t value_of_eight(__m128i d) {
  const __m128i pairs = _mm_madd_epi16(d, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i packed = _mm_packs_epi32(pairs, pairs);
  const __m128i quads = _mm_madd_epi16(packed, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quads));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  return high * 10000 + low;
}

// Number of leading decimal digits among the 8 units at p (p + 8 must lie within
// the text's buffer); when all 8 are digits, their value goes to *value.
[[gnu::always_inline]] inline int eight_digits(const char16_t* p, std::uint32_t* value) {
  const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(u'0'));
  const __m128i bad = _mm_or_si128(_mm_cmplt_epi16(d, _mm_setzero_si128()), _mm_cmpgt_epi16(d, _mm_set1_epi16(9)));
  const int mask = _mm_movemask_epi8(bad);
  if (mask) return __builtin_ctz(static_cast<unsigned>(mask)) >> 1;
  *value = value_of_eight(d);
  return 8;
}

// The value of the n (< 8) digits at p, read as the last n of the 8 units that end
// at p + n (which must not start before the buffer), the others masked to zero.
[[gnu::always_inline]] inline std::uint32_t last_digits(const char16_t* p, int n) {
  alignas(16) static constexpr std::int16_t kKeepLast[9][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 0, 0, 0, 0, -1},       {0, 0, 0, 0, 0, 0, -1, -1},
      {0, 0, 0, 0, 0, -1, -1, -1},    {0, 0, 0, 0, -1, -1, -1, -1},    {0, 0, 0, -1, -1, -1, -1, -1},
      {0, 0, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1, -1, -1}};
  const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 8)), _mm_set1_epi16(u'0'));
  return value_of_eight(_mm_and_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(kKeepLast[n]))));
}
#define RD_JSON_EIGHT_DIGITS 1
#else
inline const char16_t* find_quoted_stop(const char16_t* p, const char16_t*, char16_t quote) {
  for (;; ++p) {
    const char16_t c = *p;
    if (c == quote || c == u'\\' || c == 0) return p;
  }
}
inline const char16_t* find_plain_stop(const char16_t* p, const char16_t*) {
  for (;; ++p) {
    const char16_t c = *p;
    if (c < 128 && kPlainStops.table[c]) return p;
  }
}
inline const char16_t* find_non_blank(const char16_t* p, const char16_t*) {
  while (is_trim_unit(*p)) ++p;
  return p;
}
inline std::size_t first_zero(const char16_t* text, std::size_t size) {
  std::size_t k = 0;
  while (k < size && text[k]) ++k;
  return k;
}
#endif

// Powers of ten that doubles hold exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::size_t wide_length(const WideText& text) { return first_zero(text.data(), text.size()); }

std::size_t unescape_json(std::u16string_view source, char16_t* out, bool decode_unicode) {
  const char16_t* p = source.data();
  const char16_t* const end = p + source.size();
  char16_t* o = out;
  while (p < end) {
    // Copy the run up to the next backslash in one go.
    const char16_t* run = p;
    while (run < end && *run != u'\\') ++run;
    const std::size_t n = static_cast<std::size_t>(run - p);
    if (o != p) std::memmove(o, p, n * sizeof(char16_t));
    o += n;
    p = run;
    if (p >= end) break;
    if (p + 1 >= end) {  // a backslash at the very end stays
      *o++ = u'\\';
      break;
    }
    const char16_t next = p[1];
    switch (next) {
      case u'"':
      case u'\\':
      case u'/':
        *o++ = next;
        p += 2;
        break;
      case u'b':
        *o++ = 0x08;
        p += 2;
        break;
      case u't':
        *o++ = 0x09;
        p += 2;
        break;
      case u'n':
        *o++ = 0x0A;
        p += 2;
        break;
      case u'r':
        *o++ = 0x0D;
        p += 2;
        break;
      case u'f':
        *o++ = 0x0C;
        p += 2;
        break;
      case u'u':
        if (decode_unicode && end - p >= 6) {
          const int h0 = hex_value(p[2]), h1 = hex_value(p[3]), h2 = hex_value(p[4]), h3 = hex_value(p[5]);
          if ((h0 | h1 | h2 | h3) >= 0) {
            const auto unit = static_cast<char16_t>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
            if (unit == 0) return static_cast<std::size_t>(o - out);
            *o++ = unit;
            p += 6;
            break;
          }
        }
        // Without decoding, or without four hexadecimal digits, the sequence stays.
        [[fallthrough]];
      default:
        *o++ = u'\\';
        *o++ = next;
        p += 2;
        break;
    }
  }
  return static_cast<std::size_t>(o - out);
}

bool passes_number_check(std::u16string_view text) {
  if (text.empty()) return false;
  bool first = true;
  int dots = 0, exponents = 0, signs = 0;
  for (char16_t c : text) {
    if (c <= 32) continue;
    if (first) {
      first = false;
      if (c == u'.') {
        ++dots;
        continue;
      }
      if (c == u'+' || c == u'-' || is_digit(c)) continue;
      return false;
    }
    if (is_digit(c)) continue;
    if (c == u'.') {
      if (++dots > 1) return false;
    } else if (c == u'e' || c == u'E') {
      if (++exponents > 1) return false;
    } else if (c == u'+' || c == u'-') {
      if (++signs > 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

ValueClass classify_value(std::u16string_view text) {
  if (text == u"null") return ValueClass::Null;
  if (text == u"true" || text == u"false") return ValueClass::Logical;
  if (!passes_number_check(text)) return ValueClass::Raw;
  bool seen_first = false;
  for (char16_t c : text) {
    if (c == u'.' || c == u'e' || c == u'E') return ValueClass::Real;
    if (c <= 32) continue;
    if (seen_first && (c == u'+' || c == u'-')) return ValueClass::Real;
    seen_first = true;
  }
  return ValueClass::Integer;
}

// Where a number's digits start: after leading blanks (units up to 32) and an
// optional sign, which sets `negative`.
static std::size_t skip_blanks_and_sign(std::u16string_view text, bool& negative) {
  std::size_t k = 0;
  while (k < text.size() && text[k] <= 32) ++k;
  if (k < text.size() && (text[k] == u'+' || text[k] == u'-')) {
    negative = text[k] == u'-';
    ++k;
  }
  return k;
}

bool integer_conversion(std::u16string_view text, std::int64_t* value) {
  const std::size_t n = text.size();
  bool negative = false;
  std::size_t k = skip_blanks_and_sign(text, negative);
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; k < n && is_digit(text[k]); ++k) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[k] - u'0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  *value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

namespace {

// Significant digits of a decimal number, kept inline unless there are many.
class DigitBuffer {
 public:
  void push(char digit) {
    if (count_ < sizeof inline_) {
      inline_[count_] = digit;
    } else {
      if (heap_.empty()) heap_.assign(inline_, count_);
      heap_.push_back(digit);
    }
    ++count_;
  }
  std::size_t size() const { return count_; }
  // The digits followed by an exponent, as std::from_chars reads them.
  double to_double(std::int64_t decimal_exponent) {
    char exponent_text[24];
    exponent_text[0] = 'e';
    const char* exponent_end =
        std::to_chars(exponent_text + 1, exponent_text + sizeof exponent_text, decimal_exponent).ptr;
    const std::size_t exponent_size = static_cast<std::size_t>(exponent_end - exponent_text);
    const char* first;
    const char* last;
    char spelled[sizeof inline_ + sizeof exponent_text];
    if (heap_.empty()) {
      std::memcpy(spelled, inline_, count_);
      std::memcpy(spelled + count_, exponent_text, exponent_size);
      first = spelled;
      last = spelled + count_ + exponent_size;
    } else {
      heap_.append(exponent_text, exponent_size);
      first = heap_.data();
      last = heap_.data() + heap_.size();
    }
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Beyond the range of a double: infinity above it, zero below it.
      const std::int64_t magnitude = static_cast<std::int64_t>(count_) + decimal_exponent;
      return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return result.ec == std::errc() ? value : 0.0;
  }

 private:
  char inline_[48];
  std::string heap_;
  std::size_t count_ = 0;
};

}  // namespace

double real_conversion(std::u16string_view text) {
  // The value of sign, digits, an optional fraction and an optional exponent,
  // correctly rounded; the conversion stops at the first unit that does not fit.
  const std::size_t n = text.size();
  bool negative = false;
  std::size_t k = skip_blanks_and_sign(text, negative);
  DigitBuffer digits;
  std::uint64_t mantissa = 0;  // exact while there are at most 19 digits
  std::int64_t decimal_exponent = 0;
  auto gather = [&](char16_t c) {
    if (digits.size() == 0 && c == u'0') return;  // leading zeros carry nothing
    if (digits.size() < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - u'0');
    digits.push(static_cast<char>(c));
  };
  for (; k < n && is_digit(text[k]); ++k) gather(text[k]);
  if (k < n && text[k] == u'.') {
    for (++k; k < n && is_digit(text[k]); ++k) {
      gather(text[k]);
      --decimal_exponent;
    }
  }
  if (k < n && (text[k] == u'e' || text[k] == u'E')) {
    ++k;
    bool exponent_negative = false;
    if (k < n && (text[k] == u'+' || text[k] == u'-')) {
      exponent_negative = text[k] == u'-';
      ++k;
    }
    std::int64_t exponent = 0;
    for (; k < n && is_digit(text[k]); ++k) {
      if (exponent < 1000000000) exponent = exponent * 10 + (text[k] - u'0');
    }
    decimal_exponent += exponent_negative ? -exponent : exponent;
  }
  double value;
  if (digits.size() == 0) {
    value = 0.0;
  } else if (digits.size() <= 15 && decimal_exponent >= -22 && decimal_exponent <= 22) {
    // Exact operands: one correctly rounded operation.
    const double m = static_cast<double>(mantissa);
    value = decimal_exponent >= 0 ? m * kExactPowers[decimal_exponent] : m / kExactPowers[-decimal_exponent];
  } else if (digits.size() > 19 || !scale_decimal(mantissa, decimal_exponent, &value)) {
    value = digits.to_double(decimal_exponent);
  }
  return negative ? -value : value;
}

namespace {

// A plain JSON number (-?D+(.D+)?([eE][+-]?D+)?, at most 19 digits before the
// exponent): the common case, read in one pass with the same outcome as the
// classification and the conversions. Anything else answers false and takes the
// general route.
struct PlainNumber {
  bool real;
  std::int64_t integer;
  double value;
};

// Accumulates the run of digits at p into *mantissa; wraps past 19 digits, which
// callers count and handle. Wide loads stay within [begin, limit). The wide steps
// do not stop at `end`: in every text read here no digit follows it (a zero unit,
// a blank or a delimiter lies there), and were one to, the number would end past
// `end`, which read_plain_number refuses.
[[gnu::always_inline]] inline const char16_t* read_digits(const char16_t* p, const char16_t* end, const char16_t* begin,
                                                          const char16_t* limit, std::uint64_t* mantissa) {
  std::uint64_t m = *mantissa;
#ifdef RD_JSON_EIGHT_DIGITS
  static constexpr std::uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  while (p + 8 <= limit) {
    std::uint32_t eight = 0;
    const int n = eight_digits(p, &eight);
    if (n == 8) {
      m = m * 100000000u + eight;
      p += 8;
      continue;
    }
    if (p + n - 8 >= begin) {
      m = m * kPowers[n] + last_digits(p, n);
    } else {
      for (int k = 0; k < n; ++k) m = m * 10 + static_cast<unsigned>(p[k] - u'0');
    }
    *mantissa = m;
    return p + n;
  }
#else
  (void)begin;
  (void)limit;
#endif
  unsigned digit;
  while (p < end && (digit = static_cast<unsigned>(*p - u'0')) <= 9) {
    m = m * 10 + digit;
    ++p;
  }
  *mantissa = m;
  return p;
}

// The value of a plain number whose significant digits do not fit the 64-bit
// mantissa, or whose scaled value the fast conversions decline: its text, or its
// mantissa and exponent, spelled out for the library's conversion. False when the
// library cannot take it. Rare, so kept out of the reader's way.
[[gnu::noinline, gnu::cold]] bool convert_long_number(const char16_t* digits_begin, const char16_t* number_end,
                                                      std::ptrdiff_t significant, std::uint64_t mantissa,
                                                      std::int64_t scale, double* value) {
  if (significant > 19) {
    // Too many digits for the 64-bit mantissa: convert the text itself.
    char ascii[64];
    if (number_end - digits_begin > static_cast<std::ptrdiff_t>(sizeof ascii)) return false;
    std::size_t n = 0;
    for (const char16_t* q = digits_begin; q < number_end; ++q) ascii[n++] = static_cast<char>(*q);
    const auto result = std::from_chars(ascii, ascii + n, *value);
    return result.ec == std::errc() && result.ptr == ascii + n;
  }
  char ascii[48];
  const auto digits_end = std::to_chars(ascii, ascii + 24, mantissa);
  if (digits_end.ec != std::errc()) return false;
  char* q = digits_end.ptr;
  *q++ = 'e';
  const auto exponent_end = std::to_chars(q, ascii + sizeof ascii, scale);
  if (exponent_end.ec != std::errc()) return false;
  return std::from_chars(ascii, exponent_end.ptr, *value).ec == std::errc();
}

// Reads a plain number at the start of [p, end) and gives the unit after it, or
// nullptr when the units there do not start one. [begin, limit) is the buffer
// that holds the text: wide loads stay inside it.
[[gnu::always_inline]] inline const char16_t* read_number_prefix(const char16_t* p, const char16_t* const end,
                                                                 const char16_t* begin, const char16_t* limit,
                                                                 PlainNumber* out) {
  const bool negative = p < end && *p == u'-';
  p += negative;
  const char16_t* const int_begin = p;
  std::uint64_t mantissa = 0;
  unsigned digit;
  // Integer parts are mostly short: up to three digits one by one (no digit run
  // goes past the buffer's terminating zero unit), longer runs 8 units a step.
  int leading = 0;
  for (; leading < 3 && (digit = static_cast<unsigned>(*p - u'0')) <= 9; ++leading, ++p)
    mantissa = mantissa * 10 + digit;
  if (leading == 0) return nullptr;
  if (leading == 3) p = read_digits(p, end, begin, limit, &mantissa);
  const std::ptrdiff_t int_digits = p - int_begin;
  std::ptrdiff_t frac_digits = 0;
  bool real = false;
  if (p < end && *p == u'.') {
    const char16_t* const frac_begin = ++p;
    p = read_digits(p, end, begin, limit, &mantissa);
    frac_digits = p - frac_begin;
    if (frac_digits == 0) [[unlikely]]
      return nullptr;
    real = true;
  }
  std::int64_t exponent = 0;
  if (p < end && (*p | 0x20) == u'e') {
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == u'+' || *p == u'-')) exponent_negative = *p++ == u'-';
    const char16_t* const exp_begin = p;
    while (p < end && (digit = static_cast<unsigned>(*p - u'0')) <= 9) {
      if (exponent < 100000) exponent = exponent * 10 + digit;
      ++p;
    }
    if (p == exp_begin) [[unlikely]]
      return nullptr;
    if (exponent_negative) exponent = -exponent;
    real = true;
  }
  const char16_t* const number_end = p;
  const std::ptrdiff_t digits = int_digits + frac_digits;
  out->real = real;
  if (!real) {
    if (digits > 19) [[unlikely]]
      return nullptr;  // maybe beyond 64 bits: the general route decides
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    if (digits == 19 && mantissa > limit) [[unlikely]]
      return nullptr;
    out->integer = negative ? static_cast<std::int64_t>(0 - mantissa) : static_cast<std::int64_t>(mantissa);
    return number_end;
  }
  double value;
  const std::int64_t scale = exponent - frac_digits;
  std::ptrdiff_t significant = digits;
  if (digits > 19) [[unlikely]] {
    // Leading zeros (0.000000000000000000012) leave the mantissa at zero, so only
    // the digits after them count.
    for (const char16_t* q = int_begin; q < number_end && (*q == u'0' || *q == u'.'); ++q) significant -= *q == u'0';
  }
  if (significant > 19) [[unlikely]] {
    if (!convert_long_number(int_begin, number_end, significant, mantissa, scale, &value)) return nullptr;
  } else if (mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    // Exact operands: one correctly rounded operation (zero included).
    const double m = static_cast<double>(mantissa);
    value = scale >= 0 ? m * kExactPowers[scale] : m / kExactPowers[-scale];
  } else if (mantissa == 0) {
    value = 0.0;
  } else if (!scale_decimal(mantissa, scale, &value)) [[unlikely]] {
    if (!convert_long_number(int_begin, number_end, 0, mantissa, scale, &value)) return nullptr;
  }
  out->value = negative ? -value : value;
  return number_end;
}

// classify_value for the texts values mostly have when they are not numbers: the
// three literals compared as whole words, anything else the long way.
inline ValueClass literal_class(std::u16string_view text) {
  // Four units as they lie in memory.
  struct Four {
    char16_t units[4];
  };
  auto word = [](const char16_t* units) {
    std::uint64_t w;
    std::memcpy(&w, units, sizeof w);
    return w;
  };
  constexpr std::uint64_t kNull = std::bit_cast<std::uint64_t>(Four{{u'n', u'u', u'l', u'l'}});
  constexpr std::uint64_t kTrue = std::bit_cast<std::uint64_t>(Four{{u't', u'r', u'u', u'e'}});
  constexpr std::uint64_t kFals = std::bit_cast<std::uint64_t>(Four{{u'f', u'a', u'l', u's'}});
  if (text.size() == 4) {
    const std::uint64_t w = word(text.data());
    if (w == kNull) return ValueClass::Null;
    if (w == kTrue) return ValueClass::Logical;
  } else if (text.size() == 5 && word(text.data()) == kFals && text[4] == u'e') {
    return ValueClass::Logical;
  }
  return classify_value(text);
}

bool read_plain_number(std::u16string_view text, const char16_t* begin, const char16_t* limit, PlainNumber* out) {
  const char16_t* const end = text.data() + text.size();
  return read_number_prefix(text.data(), end, begin, limit, out) == end;
}

// --- the nodes both routes make for values; nullptr when storage cannot be had ---

// `text` copied from the source as the node's value text; without storage the
// node goes too.
inline JsonNode* with_value_text(JsonNode* node, std::u16string_view text) {
  if (!node || text.empty()) return node;
  auto* units = static_cast<char16_t*>(node->pool->allocate(text.size() * sizeof(char16_t)));
  if (!units) {
    release(node);
    return nullptr;
  }
  copy_units(units, text.data(), text.size());
  node->text = units;
  node->text_len = static_cast<std::uint32_t>(text.size());
  node->text_cap = node->text_len;
  return node;
}

// A String of the quoted text, unescaped when it may hold escapes.
inline JsonNode* string_node(Pool* pool, std::u16string_view text, bool may_have_escapes, bool decode) {
  JsonNode* node = new_node(pool, JsonKind::String);
  if (!node || text.empty()) return node;
  auto* units = static_cast<char16_t*>(pool->allocate(text.size() * sizeof(char16_t)));
  if (!units) {
    release(node);
    return nullptr;
  }
  node->text = units;
  node->text_cap = static_cast<std::uint32_t>(text.size());
  if (!may_have_escapes) {
    copy_units(units, text.data(), text.size());
    node->text_len = node->text_cap;
  } else {
    node->text_len = static_cast<std::uint32_t>(unescape_json(text, units, decode));
  }
  return node;
}

// A number read by read_number_prefix, keeping `text`, its source.
inline JsonNode* number_node(Pool* pool, const PlainNumber& number, std::u16string_view text) {
  JsonNode* node = new_node(pool, number.real ? JsonKind::Real : JsonKind::Integer);
  if (!node) return nullptr;
  if (number.real)
    node->value.real = number.value;
  else
    node->value.integer = number.integer;
  return with_value_text(node, text);
}

// Null, or a Logical of `truth`.
inline JsonNode* literal_node(Pool* pool, JsonKind kind, bool truth) {
  JsonNode* node = new_node(pool, kind);
  if (!node) return nullptr;
  if (kind == JsonKind::Logical) node->value.integer = truth ? 1 : 0;
  set_literal_text(node, kind, truth);
  return node;
}

// One parse. kMerge selects the merge parser's rules.
template <bool kMerge>
class Scanner {
 public:
  // The text ends at its first zero unit, at or before `size`.
  Scanner(JsonNode* root, const char16_t* text, std::int64_t size, bool decode)
      : root_(root), s_(text), size_(size), decode_(decode) {}

  std::int32_t run();

 private:
  JsonNode* top() const { return stack_.empty() ? nullptr : stack_.back(); }
  void pop() {
    if (stack_.empty()) {
      last_top_ = nullptr;
      return;
    }
    last_top_ = stack_.back();
    stack_.pop_back();
  }
  std::int32_t fail(std::int32_t code) {
    stack_.clear();
    empty_content(root_);
    return code;
  }

  // The member name held at N, NL: trimmed (unless told not to) and unescaped.
  std::u16string_view take_name(bool trimmed);
  // A node for a pending value; nullptr when storage cannot be had.
  JsonNode* make_value(std::u16string_view text, bool quoted);
  std::u16string_view pending_text(std::int64_t i) const;
  std::int32_t complete_element(std::int64_t i);
  std::int32_t complete_member(std::int64_t i);
  std::int32_t open_container(std::int64_t i, JsonKind kind);
  void set_root_scalar(std::int64_t length);

  JsonNode* const root_;
  const char16_t* const s_;
  const std::int64_t size_;
  const bool decode_;

  char16_t quote_ = 0;
  std::int64_t name_start_ = -1;    // N
  std::int64_t name_length_ = 0;    // NL
  std::int64_t value_start_ = -1;   // V
  std::int64_t quoted_length_ = 0;  // QL
  bool colon_ = false;              // C
  // Whether the current name was closed by a quote. An empty quoted name has
  // NL = 0 too, and ':' must not then take the text up to the colon as its name.
  bool name_quoted_ = false;
  int state_ = -1;  // S
  JsonNode* last_top_ = nullptr;
  std::int64_t last_backslash_ = -1;  // texts starting after it need no unescaping
  // A number read ahead at a value start that a delimiter followed at once: the
  // completion finds the same text there and takes the value read.
  const char16_t* number_text_ = nullptr;
  std::size_t number_size_ = 0;
  PlainNumber number_{};
  std::vector<JsonNode*> stack_;
  std::u16string name_;
};

template <bool kMerge>
std::u16string_view Scanner<kMerge>::take_name(bool trimmed) {
  std::u16string_view raw(s_ + name_start_, static_cast<std::size_t>(name_length_));
  if (trimmed) raw = trim_json(raw);
  if (last_backslash_ < name_start_ || raw.find(u'\\') == std::u16string_view::npos) return raw;
  name_.resize(raw.size());
  name_.resize(unescape_json(raw, name_.data(), decode_));
  return name_;
}

template <bool kMerge>
JsonNode* Scanner<kMerge>::make_value(std::u16string_view text, bool quoted) {
  Pool* pool = root_->pool;
  // Nothing to unescape in a text that starts after the last backslash seen.
  if (quoted) return string_node(pool, text, last_backslash_ >= text.data() - s_, decode_);
  PlainNumber read_here;
  const char16_t first = text.empty() ? u'\0' : text[0];
  const bool read_ahead = text.data() == number_text_ && text.size() == number_size_;
  if (read_ahead) return number_node(pool, number_, text);
  if ((is_digit(first) || first == u'-') && read_plain_number(text, s_, s_ + size_ + 1, &read_here))
    return number_node(pool, read_here, text);
  JsonNode* node = nullptr;
  switch (literal_class(text)) {
    case ValueClass::Null:
      return literal_node(pool, JsonKind::Null, false);
    case ValueClass::Logical:
      return literal_node(pool, JsonKind::Logical, text.size() == 4);  // "true"; the other is "false"
    case ValueClass::Integer: {
      std::int64_t value = 0;
      if (integer_conversion(text, &value)) {
        node = new_node(pool, JsonKind::Integer);
        if (node) node->value.integer = value;
      } else {  // too large for 64 bits: kept as a Real with its value
        node = new_node(pool, JsonKind::Real);
        if (node) node->value.real = real_conversion(text);
      }
      break;
    }
    case ValueClass::Real:
      node = new_node(pool, JsonKind::Real);
      if (node) node->value.real = real_conversion(text);
      break;
    case ValueClass::Raw:
      node = new_node(pool, JsonKind::Raw);
      break;
  }
  return with_value_text(node, text);
}

template <bool kMerge>
std::u16string_view Scanner<kMerge>::pending_text(std::int64_t i) const {
  if (state_ == 4) {
    // The quoted text. A value start moved on by a later ':' could make it reach
    // past the end of the text, which ends at the first zero unit after i.
    std::int64_t n = quoted_length_;
    if (value_start_ + n > i) {
      std::int64_t text_end = i;
      while (text_end < size_ && s_[text_end] != 0) ++text_end;
      n = std::min(n, text_end - value_start_);
    }
    return {s_ + value_start_, static_cast<std::size_t>(n < 0 ? 0 : n)};
  }
  return trim_json({s_ + value_start_, static_cast<std::size_t>(i - value_start_)});
}

template <bool kMerge>
std::int32_t Scanner<kMerge>::complete_element(std::int64_t i) {
  const bool quoted = state_ == 4;
  // A number read ahead that ends right here is the whole pending text: nothing
  // to trim.
  const bool read_ahead =
      !quoted && number_text_ == s_ + value_start_ && static_cast<std::int64_t>(number_size_) == i - value_start_;
  const std::u16string_view text = read_ahead ? std::u16string_view(number_text_, number_size_) : pending_text(i);
  if (!quoted && text.empty()) return kParseOk;
  JsonNode* container = top();
  if (!container) return kParseUnbalanced;
  JsonNode* node = make_value(text, quoted);
  if (!node) return kParseOk;
  // The common case inline: an Array with room. Parsed nodes come from the root's
  // pool like every container on the work stack, so nothing else needs noting.
  if (container->kind == JsonKind::Array) {
    NodeList* list = container->value.list;
    if (list->count < list->capacity) {
      list->items[list->count++] = node;
      node->parent = container;
      return kParseOk;
    }
  }
  if (!append_child(container, node)) {
    release(node);
    return kParseAddFailed;
  }
  return kParseOk;
}

template <bool kMerge>
std::int32_t Scanner<kMerge>::complete_member(std::int64_t i) {
  if (name_start_ == -1) return kParseMissingName;
  const std::u16string_view name = take_name(true);
  const std::u16string_view text = pending_text(i);
  const bool quoted = state_ == 4;
  // A member with nothing after its colon ({'a':} or a trailing comma) is passed
  // over like an empty element, so the tree never holds a value with no text.
  if (!quoted && text.empty()) return kParseOk;
  JsonNode* container = top();
  if (!container) return kParseUnbalanced;
  JsonNode* node = make_value(text, quoted);
  if (!node) return kParseOk;
  if (!put_member(container, name, node)) {
    release(node);
    return kParseAddFailed;
  }
  return kParseOk;
}

template <bool kMerge>
std::int32_t Scanner<kMerge>::open_container(std::int64_t i, JsonKind kind) {
  colon_ = false;
  JsonNode* container = top();
  last_top_ = container;
  if (container) {
    JsonNode* node = nullptr;
    if (container->kind == JsonKind::Array) {
      node = new_container(root_->pool, kind);
      if (!node) return kParseNoStorage;
      NodeList* list = container->value.list;
      if (list->count < list->capacity) {  // as in complete_element
        list->items[list->count++] = node;
        node->parent = container;
      } else if (!append_child(container, node)) {
        release(node);
        return kParseAddFailed;
      }
    } else {
      const bool needs_name = kind == JsonKind::Object && !kMerge;
      if (name_start_ == -1 || (needs_name && name_length_ == 0)) return kParseMissingName;
      const std::u16string_view name = take_name(!kMerge);
      node = new_container(root_->pool, kind);
      if (!node) return kParseNoStorage;
      if (!put_member(container, name, node)) {
        release(node);
        return kParseAddFailed;
      }
    }
    stack_.push_back(node);
    state_ = kind == JsonKind::Object ? 6 : 5;
  } else {
    stack_.push_back(root_);
    if (!make_container(root_, kind)) return kParseNoStorage;
    state_ = -1;
  }
  quoted_length_ = 0;
  if (kind == JsonKind::Object) {
    name_length_ = 0;
    name_quoted_ = false;
    value_start_ = -1;
    name_start_ = (kMerge && container) ? -1 : i + 1;
  } else {
    value_start_ = i + 1;
    if (!kMerge) {
      name_length_ = 0;
      name_quoted_ = false;
      name_start_ = -1;
    }
  }
  return kParseOk;
}

template <bool kMerge>
void Scanner<kMerge>::set_root_scalar(std::int64_t length) {
  const std::u16string_view text = trim_json({s_, static_cast<std::size_t>(length)});
  drop_content(root_);
  bool ok = true;
  const ValueClass cls = classify_value(text);
  switch (cls) {
    case ValueClass::Null:
      root_->kind = JsonKind::Null;
      set_literal_text(root_, JsonKind::Null, false);
      break;
    case ValueClass::Logical: {
      const bool truth = text == u"true";
      root_->kind = JsonKind::Logical;
      root_->value.integer = truth ? 1 : 0;
      set_literal_text(root_, JsonKind::Logical, truth);
      break;
    }
    case ValueClass::Integer:
    case ValueClass::Real: {
      std::int64_t value = 0;
      if (cls == ValueClass::Integer && integer_conversion(text, &value)) {
        root_->kind = JsonKind::Integer;
        root_->value.integer = value;
        ok = set_owned_text(root_, decimal_text(value));
      } else {  // a Real, or an integer too large for 64 bits
        const double real = real_conversion(text);
        root_->kind = JsonKind::Real;
        root_->value.real = real;
        ok = set_owned_text(root_, decimal_text(real));
      }
      break;
    }
    case ValueClass::Raw:
      root_->kind = JsonKind::Raw;
      ok = set_owned_text(root_, text);
      break;
  }
  (void)ok;  // without storage the root keeps its kind and no value text
}

template <bool kMerge>
std::int32_t Scanner<kMerge>::run() {
  stack_.reserve(8);
  empty_content(root_);
  const char16_t* const s = s_;
  const char16_t* const end = s_ + size_ + 1;
  std::int64_t i = 0;
  for (;;) {
    const char16_t* p = nullptr;
    if (!quote_ && i == value_start_) {
      // A value starting with a number: read it now, and when a delimiter follows
      // straight after it, that delimiter is the next stop.
      const char16_t first = s[i];
      if (is_digit(first) || first == u'-') {
        number_text_ = nullptr;  // the cache is filled in place, then keyed
        const char16_t* after = read_number_prefix(s + i, s + size_, s, end, &number_);
        if (after && (*after == u',' || *after == u']' || *after == u'}')) {
          number_text_ = s + i;
          number_size_ = static_cast<std::size_t>(after - (s + i));
          p = after;
        }
      }
    }
    if (!p) p = quote_ ? find_quoted_stop(s + i, end, quote_) : find_plain_stop(s + i, end);
    i = p - s;
    const char16_t c = *p;
    switch (c) {
      case 0:  // the terminating zero unit: i is the length
        if (!kMerge && last_top_ == nullptr) {
          set_root_scalar(i);
          stack_.clear();
          return kParseOk;
        }
        if (!stack_.empty()) return fail(kParseUnbalanced);
        return kParseOk;

      case u'\\': {
        last_backslash_ = i;
        const char16_t next = s[i + 1];
        i += (next == u'"' || next == u'\'' || next == u'\\') ? 2 : 1;
        continue;
      }

      case u'"':
      case u'\'': {
        JsonNode* container = top();
        last_top_ = container;
        if (!container) {
          if (kMerge) return fail(kParseUnbalanced);
          if (!quote_) {
            quote_ = c;
            name_start_ = i + 1;
            value_start_ = -1;
            name_length_ = 0;
            quoted_length_ = 0;
          } else {
            // A quoted text at the top level is the whole document, verbatim.
            drop_content(root_);
            root_->kind = JsonKind::String;
            set_owned_text(root_, {s + name_start_, static_cast<std::size_t>(i - name_start_)});
            return kParseOk;
          }
        } else if (container->kind != JsonKind::Array && !colon_) {
          if (!quote_) {
            quote_ = c;
            name_start_ = i + 1;
            if (!kMerge) value_start_ = -1;
            name_length_ = 0;
            name_quoted_ = false;
            quoted_length_ = 0;
          } else {
            name_length_ = i - name_start_;
            name_quoted_ = true;
            quote_ = 0;
          }
        } else {
          state_ = 4;
          if (!quote_) {
            quote_ = c;
            value_start_ = i + 1;
          } else {
            quoted_length_ = i - value_start_;
            quote_ = 0;
          }
        }
        ++i;
        continue;
      }

      // Every other stop only counts outside quotes; inside them the scan never
      // stops here, as find_quoted_stop passes over them.
      case u'{':
      case u'[': {
        const std::int32_t code = open_container(i, c == u'{' ? JsonKind::Object : JsonKind::Array);
        if (code) return fail(code);
        ++i;
        continue;
      }

      case u':': {
        if (!kMerge && name_start_ == -1) return fail(kParseMissingName);
        JsonNode* container = top();
        last_top_ = container;
        if (!container) return fail(kParseUnbalanced);
        if (container->kind == JsonKind::Array) return fail(kParseColonInArray);
        if (!kMerge && name_length_ == 0 && !name_quoted_) name_length_ = i - name_start_;
        colon_ = true;
        value_start_ = i + 1;
        ++i;
        continue;
      }

      case u',': {
        JsonNode* container = top();
        last_top_ = container;
        if (!container) return fail(kParseUnbalanced);
        if (value_start_ == -1) {
          ++i;
          if (kMerge) {
            value_start_ = i;
          } else {
            value_start_ = i;
            name_start_ = container->kind == JsonKind::Object ? i : -1;
            name_length_ = 0;
            name_quoted_ = false;
          }
          continue;
        }
        if (state_ != 4) state_ = -1;
        const std::int32_t code = container->kind == JsonKind::Array ? complete_element(i) : complete_member(i);
        if (code) return fail(code);
        state_ = -1;
        colon_ = false;
        value_start_ = i + 1;
        if (!kMerge) {
          name_start_ = i + 1;
          name_length_ = 0;
          name_quoted_ = false;
        }
        ++i;
        continue;
      }

      case u']': {
        if (value_start_ != -1) {
          if (state_ != 4) {
            quoted_length_ = i - value_start_;
            bool blank = true;
            for (std::int64_t k = value_start_; k < i; ++k) {
              if (s[k] > 32) {
                blank = false;
                break;
              }
            }
            if (blank && s[value_start_ - 1] != u'[') return fail(kParseEmptyElement);
            state_ = -1;
          }
          const std::int32_t code = complete_element(i);
          if (code) return fail(code);
          state_ = -1;
          colon_ = false;
          name_start_ = -1;
          name_length_ = 0;
          name_quoted_ = false;
          value_start_ = -1;
          quoted_length_ = 0;
        }
        pop();
        ++i;
        continue;
      }

      case u'}': {
        if (value_start_ != -1) {
          if (state_ != 4) state_ = -1;
          const std::int32_t code = complete_member(i);
          if (code) return fail(code);
          state_ = -1;
          colon_ = false;
          name_start_ = -1;
          value_start_ = -1;
        }
        pop();
        ++i;
        continue;
      }

      default:  // a quote of the other kind inside a quote
        ++i;
        continue;
    }
  }
}

// --- the strict route -----------------------------------------------------------

// Strict JSON as services send it (objects, arrays, double-quoted strings, plain
// numbers, the three literals, blanks between tokens) read straight through,
// without the lenient scan's bookkeeping of starts, lengths and states. For such
// text both build the same tree. At the first thing this route does not take
// (single quotes, unquoted values, an empty element, a syntax error, text after
// the root, a zero unit before the end) it gives up, and the lenient scan reads
// the text from the start and decides.
class StrictReader {
 public:
  // `text` ends with a zero unit at `size` (or earlier).
  StrictReader(JsonNode* root, const char16_t* text, std::size_t size, bool decode)
      : root_(root),
        pool_(root->pool),
        begin_(text),
        end_(text + size),
        limit_(text + size + 1),
        decode_(decode),
        p_(text) {}

  // True when the whole text was read into the root; false to hand it on (the
  // root may then hold part of the text: the lenient scan empties it first).
  bool run();

 private:
  void skip_blanks() {
    const char16_t* p = p_;
    // Mostly none or one blank; indentation takes the wide steps.
    if (is_trim_unit(*p)) {
      ++p;
      if (is_trim_unit(*p)) p = find_non_blank(p + 1, limit_);
    }
    p_ = p;
  }
  // At an opening double quote: the text up to the closing one, with p_ after it.
  bool read_quoted(std::u16string_view* text, bool* has_backslash);
  // At a value that is not a container; nullptr to give up.
  [[gnu::always_inline]] inline JsonNode* read_scalar();
  // Adds `node` to `container` (under `name` in an Object); false (the node
  // released) when it cannot be added.
  [[gnu::always_inline]] inline bool add(JsonNode* container, std::u16string_view name, std::uint32_t hash,
                                         JsonNode* node);
  // The Object case of add, kept out of the element path.
  [[gnu::noinline]] bool add_member(JsonNode* object, std::u16string_view name, std::uint32_t hash, JsonNode* node);

  JsonNode* const root_;
  Pool* const pool_;
  const char16_t* const begin_;
  const char16_t* const end_;
  const char16_t* const limit_;
  const bool decode_;
  const char16_t* p_;
  std::vector<JsonNode*> stack_;
  std::u16string name_;
};

bool StrictReader::read_quoted(std::u16string_view* text, bool* has_backslash) {
  const char16_t* const start = p_ + 1;
  const char16_t* q = start;
  bool backslash = false;
  for (;;) {
    q = find_quoted_stop(q, limit_, u'"');
    if (*q == u'"') break;
    if (*q == 0) return false;
    // As the lenient scan does: a backslash passes over a quote or backslash after it.
    backslash = true;
    const char16_t next = q[1];
    q += (next == u'"' || next == u'\'' || next == u'\\') ? 2 : 1;
  }
  *text = {start, static_cast<std::size_t>(q - start)};
  *has_backslash = backslash;
  p_ = q + 1;
  return true;
}

inline JsonNode* StrictReader::read_scalar() {
  const char16_t c = *p_;
  if (c == u'"') {
    std::u16string_view text;
    bool backslash = false;
    if (!read_quoted(&text, &backslash)) return nullptr;
    return string_node(pool_, text, backslash, decode_);
  }
  if (is_digit(c) || c == u'-') {
    PlainNumber number;
    const char16_t* after = read_number_prefix(p_, end_, begin_, limit_, &number);
    if (!after) return nullptr;
    const std::u16string_view text(p_, static_cast<std::size_t>(after - p_));
    p_ = after;
    return number_node(pool_, number, text);
  }
  // A literal must end at a blank, a comma or a closing bracket, which run() checks next.
  if (c == u'n' && p_[1] == u'u' && p_[2] == u'l' && p_[3] == u'l') {
    p_ += 4;
    return literal_node(pool_, JsonKind::Null, false);
  }
  if (c == u't' && p_[1] == u'r' && p_[2] == u'u' && p_[3] == u'e') {
    p_ += 4;
    return literal_node(pool_, JsonKind::Logical, true);
  }
  if (c == u'f' && p_[1] == u'a' && p_[2] == u'l' && p_[3] == u's' && p_[4] == u'e') {
    p_ += 5;
    return literal_node(pool_, JsonKind::Logical, false);
  }
  return nullptr;
}

inline bool StrictReader::add(JsonNode* container, std::u16string_view name, std::uint32_t hash, JsonNode* node) {
  if (container->kind != JsonKind::Array) return add_member(container, name, hash, node);
  // Nodes of one pool, as in the lenient scan's complete_element.
  NodeList* list = container->value.list;
  if (list->count < list->capacity) {
    list->items[list->count++] = node;
    node->parent = container;
    return true;
  }
  if (append_child(container, node)) return true;
  release(node);
  return false;
}

bool StrictReader::add_member(JsonNode* object, std::u16string_view name, std::uint32_t hash, JsonNode* node) {
  if (detail::put_new_member(object, name, hash, node)) return true;
  release(node);
  return false;
}

bool StrictReader::run() {
  skip_blanks();
  const char16_t first = *p_;
  if (first != u'{' && first != u'[') return false;
  // As the lenient scan: the root emptied, then made the container the text opens.
  empty_content(root_);
  if (!make_container(root_, first == u'{' ? JsonKind::Object : JsonKind::Array)) return false;
  ++p_;
  stack_.reserve(16);
  stack_.push_back(root_);
  JsonNode* container = root_;
  bool object = first == u'{';
  // At a closing bracket: closes containers as long as closing brackets follow;
  // 0 when a ',' follows one (p_ then at the next member or element), 1 when
  // the root closed at the end of the text, -1 to give up.
  auto close = [&]() -> int {
    for (;;) {
      if (*p_ != (object ? u'}' : u']')) return -1;
      ++p_;
      stack_.pop_back();
      if (stack_.empty()) {
        skip_blanks();
        return *p_ == 0 && p_ == end_ ? 1 : -1;
      }
      container = stack_.back();
      object = container->kind == JsonKind::Object;
      skip_blanks();
      if (*p_ == u',') {
        ++p_;
        skip_blanks();
        return 0;
      }
    }
  };
  skip_blanks();
  if (*p_ == (object ? u'}' : u']')) {
    if (const int closed = close()) return closed > 0;
  }
  // Each pass reads one member or element of `container`, blanks before it skipped.
  for (;;) {
    std::u16string_view name;
    std::uint32_t hash = 0;
    bool empty_name = false;
    if (object) {
      if (*p_ != u'"') return false;
      bool backslash = false;
      if (!read_quoted(&name, &backslash)) return false;
      empty_name = name.empty();
      name = trim_json(name);
      if (backslash && name.find(u'\\') != std::u16string_view::npos) {
        name_.resize(name.size());
        name_.resize(unescape_json(name, name_.data(), decode_));
        name = name_;
        hash = name_hash(name.data(), name.size());
      } else {
        hash = name_hash_in_text(name.data(), name.size(), limit_);
      }
      skip_blanks();
      if (*p_ != u':') return false;
      ++p_;
      skip_blanks();
    }
    const char16_t c = *p_;
    if (c == u'{' || c == u'[') {
      // An object under a name that was empty between its quotes: the lenient
      // scan refuses it.
      if (object && c == u'{' && empty_name) return false;
      JsonNode* node = new_container(pool_, c == u'{' ? JsonKind::Object : JsonKind::Array);
      if (!node || !add(container, name, hash, node)) return false;
      stack_.push_back(node);
      container = node;
      object = c == u'{';
      ++p_;
      skip_blanks();
      // An empty container is a value like any other.
      if (*p_ == (object ? u'}' : u']')) {
        if (const int closed = close()) return closed > 0;
      }
      continue;
    }
    JsonNode* node = read_scalar();
    if (!node || !add(container, name, hash, node)) return false;
    skip_blanks();
    if (*p_ == u',') {
      ++p_;
      skip_blanks();
      continue;
    }
    if (const int closed = close()) return closed > 0;
  }
}

template <bool kMerge>
std::int32_t parse_with(JsonNode* root, const char16_t* text, std::size_t size, bool decode_unicode,
                        bool strict_first) {
  if (!root || !text) return kParseNoInput;
  if (size == 0 || text[0] == 0) return kParseOk;
  try {
    if (strict_first) {
      StrictReader strict(root, text, size, decode_unicode);
      if (strict.run()) return kParseOk;
    }
    Scanner<kMerge> scanner(root, text, static_cast<std::int64_t>(size), decode_unicode);
    return scanner.run();
  } catch (const std::bad_alloc&) {
    empty_content(root);
    return kParseNoStorage;
  }
}

}  // namespace

std::int32_t parse_json(JsonNode* root, const char16_t* text, std::size_t size, bool decode_unicode) {
  return parse_with<false>(root, text, size, decode_unicode, true);
}

std::int32_t parse_json_scan_only(JsonNode* root, const char16_t* text, std::size_t size, bool decode_unicode) {
  return parse_with<false>(root, text, size, decode_unicode, false);
}

std::int32_t parse_json_for_merge(JsonNode* target, const char16_t* text, std::size_t size, bool decode_unicode) {
  return parse_with<true>(target, text, size, decode_unicode, false);
}

}  // namespace rd::json
