// SPDX-License-Identifier: MIT
#pragma once
// Exact conversion of a decimal number w x 10^q (w < 2^64) to the nearest double
// without going through text: the parser's route for numbers with up to 19
// significant digits that the short exact path (both operands exact doubles)
// cannot take, such as the 17-digit coordinates of geographic data.
//
// 5^q is kept as its first 128 bits, truncated, so the exact product w x 5^q lies
// in [A, A + w) where A = w x (those bits), a 192-bit number. Unless adding w to A
// could carry into the bits that decide the rounding (a value within w units of
// a rounding boundary, about one in 2^70 for data not built for it), those bits
// are the exact value's. That case, and results that are subnormal or out of
// range, make the conversion decline, and the caller takes the library's.
#include <cstdint>
#include <cstring>

namespace rd::json {

#if defined(__SIZEOF_INT128__)
#define RD_JSON_SCALE_DECIMAL 1

struct Power5 {
  std::uint64_t high;  // the first 128 bits of 5^q, the leading one at the top
  std::uint64_t low;
  std::int32_t log2;  // floor(log2(5^q)): 5^q ~ (high:low) x 2^(log2 - 127)
};

// 5^q for q in [kMinPower5, kMaxPower5], computed exactly at compile time.
inline constexpr int kMinPower5 = -342;
inline constexpr int kMaxPower5 = 308;
// Below 5^56 the 128 bits hold 5^q exactly.
inline constexpr int kMaxExactPower5 = 55;

struct Power5Table {
  Power5 entry[kMaxPower5 - kMinPower5 + 1] = {};

  constexpr Power5Table() {
    // Little-endian limbs; 1088 bits hold 5^308 and 2^1024 / 5^1 alike.
    constexpr int kLimbs = 17;
    using Big = std::uint64_t[kLimbs];
    auto bit_length = [](const Big& x) {
      for (int k = kLimbs - 1; k >= 0; --k)
        if (x[k]) return k * 64 + (64 - __builtin_clzll(x[k]));
      return 0;
    };
    auto bit = [](const Big& x, int n) { return n < 0 ? 0u : static_cast<unsigned>((x[n / 64] >> (n % 64)) & 1); };
    // The first 128 bits of x (x shifted left when it has fewer).
    auto leading = [&](const Big& x, Power5& out) {
      const int length = bit_length(x);
      std::uint64_t high = 0, low = 0;
      for (int k = 0; k < 64; ++k) high = (high << 1) | bit(x, length - 1 - k);
      for (int k = 64; k < 128; ++k) low = (low << 1) | bit(x, length - 1 - k);
      out.high = high;
      out.low = low;
      return length;
    };
    // q >= 0: 5^q itself, by repeated multiplication.
    Big power = {1};
    for (int q = 0; q <= kMaxPower5; ++q) {
      Power5& out = entry[q - kMinPower5];
      out.log2 = leading(power, out) - 1;
      std::uint64_t carry = 0;
      for (auto& limb : power) {
        const unsigned __int128 product = static_cast<unsigned __int128>(limb) * 5u + carry;
        limb = static_cast<std::uint64_t>(product);
        carry = static_cast<std::uint64_t>(product >> 64);
      }
    }
    // q < 0: floor(2^1024 / 5^-q), by repeated exact division; its first 128 bits
    // are those of 5^q (the floor only drops bits far below them).
    constexpr int kScale = 1024;
    Big quotient = {};
    quotient[kScale / 64] = std::uint64_t{1} << (kScale % 64);
    for (int q = -1; q >= kMinPower5; --q) {
      std::uint64_t remainder = 0;
      for (int k = kLimbs - 1; k >= 0; --k) {
        const unsigned __int128 current = (static_cast<unsigned __int128>(remainder) << 64) | quotient[k];
        quotient[k] = static_cast<std::uint64_t>(current / 5u);
        remainder = static_cast<std::uint64_t>(current % 5u);
      }
      Power5& out = entry[q - kMinPower5];
      out.log2 = leading(quotient, out) - 1 - kScale;
    }
  }
};

inline constexpr Power5Table kPowers5;

// w x 10^q, correctly rounded, into *out; false when the conversion declines (see
// above). w must not be 0.
inline bool scale_decimal(std::uint64_t w, std::int64_t q, double* out) {
  if (q < kMinPower5 || q > kMaxPower5) return false;
  const Power5& power = kPowers5.entry[q - kMinPower5];
  const int zeros = __builtin_clzll(w);
  const std::uint64_t wn = w << zeros;
  const bool exact = q >= 0 && q <= kMaxExactPower5;
  if (!exact) {
    // Mostly the high half of 5^q decides alone: the low half's product, and the
    // exact product's excess over A, add less than 2^129 below a2's bits, so a2
    // is the high word of wn x high plus at most 2. While the bits below the round
    // bit cannot overflow from that, the significand and the round bit are read
    // off that word, and an inexact product is never a tie (sticky).
    const unsigned __int128 upper = static_cast<unsigned __int128>(wn) * power.high;
    const std::uint64_t u2 = static_cast<std::uint64_t>(upper >> 64);
    const int shift = 10 + static_cast<int>(u2 >> 63);
    const std::uint64_t rest_mask = (std::uint64_t{1} << (shift - 1)) - 1;
    if ((u2 & rest_mask) < rest_mask - 1) {
      std::uint64_t significand = (u2 >> shift) + ((u2 >> (shift - 1)) & 1);
      const int carry = static_cast<int>(significand >> 53);
      significand >>= carry;
      const std::int64_t biased =
          static_cast<std::int64_t>(shift + carry) + 128 + 52 + power.log2 - 127 + q - zeros + 1023;
      if (biased < 1 || biased > 2046) return false;
      const std::uint64_t bits =
          (static_cast<std::uint64_t>(biased) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
      std::memcpy(out, &bits, sizeof bits);
      return true;
    }
  }
  // A = wn x (high:low) = (a2:a1:a0), 192 bits with its leading one at bit 191 or
  // 190; the value is A' x 2^(log2 - 127 + q - zeros), A' the exact product.
  const unsigned __int128 upper = static_cast<unsigned __int128>(wn) * power.high;
  const unsigned __int128 lower = static_cast<unsigned __int128>(wn) * power.low;
  const std::uint64_t a0 = static_cast<std::uint64_t>(lower);
  const unsigned __int128 middle = static_cast<unsigned __int128>(static_cast<std::uint64_t>(upper)) + (lower >> 64);
  const std::uint64_t a1 = static_cast<std::uint64_t>(middle);
  const std::uint64_t a2 = static_cast<std::uint64_t>(upper >> 64) + static_cast<std::uint64_t>(middle >> 64);
  // 53 bits from a2; below them the round bit, then the rest.
  const int top = static_cast<int>(a2 >> 63);
  const int shift = 10 + top;
  std::uint64_t significand = a2 >> shift;
  const std::uint64_t round_bit = (a2 >> (shift - 1)) & 1;
  const std::uint64_t rest_mask = (std::uint64_t{1} << (shift - 1)) - 1;
  const std::uint64_t rest = a2 & rest_mask;
  if (!exact && rest == rest_mask && a1 == ~std::uint64_t{0} && a0 + wn < a0) {
    // A' may lie on the far side of the round bit's boundary: undecided.
    return false;
  }
  // Otherwise A' has A's bits down to the round bit, and below it something
  // (inexact: A' > A, and A' stays below the next boundary) or A's own rest.
  const bool sticky = !exact || (rest | a1 | a0) != 0;
  significand += round_bit & (static_cast<std::uint64_t>(sticky) | (significand & 1));
  const int carry = static_cast<int>(significand >> 53);
  significand >>= carry;
  // The significand stands for bits [128 + shift + carry, ... + 52] of A'; the
  // double's unbiased exponent is that of its leading bit.
  const std::int64_t biased = static_cast<std::int64_t>(shift + carry) + 128 + 52 + power.log2 - 127 + q - zeros + 1023;
  if (biased < 1 || biased > 2046) return false;
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(biased) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

#else
// Without 128-bit products the caller always takes the library's conversion.
inline bool scale_decimal(std::uint64_t, std::int64_t, double*) { return false; }
#endif

}  // namespace rd::json
