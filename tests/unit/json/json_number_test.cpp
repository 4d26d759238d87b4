// SPDX-License-Identifier: MIT
// Number reading against the C library's strtod, which rounds correctly: the
// boundaries of each route a number can take through the parser (the short exact
// path, the 128-bit scaling, the library's conversion for long digit runs,
// subnormals and out-of-range results).
#include "json/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "json/json_parser.h"
#include "json_test_util.h"

namespace rd::json {
namespace {

std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Equal down to the sign of zero.
::testing::AssertionResult same_double(const std::string& text, double got, double expected) {
  if (bits_of(got) == bits_of(expected)) return ::testing::AssertionSuccess();
  char shown[96];
  std::snprintf(shown, sizeof shown, "got %.17g, strtod gives %.17g", got, expected);
  return ::testing::AssertionFailure() << text << ": " << shown;
}

TEST(JsonNumber, BoundaryCasesMatchStrtod) {
  const char* cases[] = {
      // 2^53 and its neighbours, as reals (an integer text stays an Integer).
      "9007199254740992.0",
      "9007199254740993.0",
      "9007199254740991.0",
      "9007199254740995.0",
      "9007199254740993e0",
      "-9007199254740993.0",
      "4503599627370496.5",
      "4503599627370497.5",
      "2251799813685248.25",
      // 19 and 20 significant digits (the mantissa holds 19).
      "1234567890123456789.0",
      "9999999999999999999e0",
      "0.1234567890123456789",
      "-9.999999999999999999",
      "12345678901234567890.5",
      "0.12345678901234567890",
      "18446744073709551615.0",
      "18446744073709551616.0",
      // The short exact path's edges: 10^22 is the last exact power of ten.
      "1e22",
      "1e23",
      "9007199254740991e22",
      "9007199254740993e22",
      "1e-22",
      "1e-23",
      "123456789e-22",
      "4.35e-21",
      "17e-23",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      // The 128-bit table's edges and beyond.
      "1e308",
      "1e309",
      "-1e309",
      "9999999999999999999e289",
      "17976931348623157e292",
      "17976931348623159e292",
      "1e-342",
      "1e-343",
      "12345e-330",
      // Normal and subnormal boundaries.
      "2.2250738585072014e-308",
      "2.2250738585072011e-308",
      "2.2250738585072009e-308",
      "4.9406564584124654e-324",
      "5e-324",
      "3e-324",
      "2.4703282292062328e-324",
      "2.4703282292062327e-324",
      "1e-400",
      "-1e-400",
      // Zeros.
      "0.0",
      "-0.0",
      "-0e5",
      "0e-999",
      "-0.000e+10",
      // Many leading zeros in the fraction: they do not count as digits.
      "0.00000000000000000000000000001234567890123456789",
      "0.000000000000000000001",
      "-0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000123",
      "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000001234567890123456789012",
      "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000049406564584124654",
      // Exactly halfway between two doubles, and just either side.
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203126",
      // Coordinates as the benchmark corpus spells them.
      "-65.613616999999977",
      "43.420273000000009",
      "-0.5e-320",
      "0.1",
      "0.3",
      "3.141592653589793",
  };
  for (const char* text : cases) {
    const double expected = std::strtod(text, nullptr);
    // Through the parser, which reads plain numbers where a value starts.
    JsonDocument doc = testing::parsed(std::string("[") + text + "," + text + "]");
    ASSERT_EQ(doc.GetKind("[0]"), JsonKind::Real) << text;
    EXPECT_TRUE(same_double(text, doc.GetReal("[0]"), expected));
    EXPECT_TRUE(same_double(text, doc.GetReal("[1]"), expected));
    EXPECT_EQ(doc.GetValueText("[0]"), text);  // the source text stays as it was
    // Inside an object, and after a space (the general route).
    JsonDocument spaced = testing::parsed(std::string("{\"v\": ") + text + " }");
    EXPECT_TRUE(same_double(text, spaced.GetReal("v"), expected));
    // The conversion the other routes share.
    EXPECT_TRUE(same_double(text, real_conversion(to_wide(text, CodePage::Utf8)), expected));
  }
}

// Digit runs of every length before and after the point, with and without an
// exponent: the reader takes short runs unit by unit and long ones 8 units a
// step, so every split between the two must give strtod's double (or, for an
// integer text that fits 64 bits, the exact integer). Each number also sits
// right after the opening bracket, where a wide load could not reach back.
TEST(JsonNumber, DigitRunsOfEveryLengthMatchStrtod) {
  const std::string digits = "9876543210987654321098765432109876543210";
  const char* exponents[] = {"", "e5", "E-7", "e+0", "E-300", "e300", "e-330"};
  for (std::size_t int_len = 1; int_len <= 24; ++int_len) {
    for (std::size_t frac_len = 0; frac_len <= 24; ++frac_len) {
      for (const char* exponent : exponents) {
        std::string text = digits.substr(0, int_len);
        if (frac_len) text += "." + digits.substr(int_len % 10, frac_len);
        text += exponent;
        const std::string negative = "-" + text;
        JsonDocument doc = testing::parsed("[" + text + "," + negative + "]");
        ASSERT_EQ(doc.GetCount(), 2) << text;
        EXPECT_EQ(doc.GetValueText("[0]"), text);
        EXPECT_EQ(doc.GetValueText("[1]"), negative);
        const bool integer = frac_len == 0 && exponent[0] == '\0' && int_len <= 18;
        if (integer) {
          ASSERT_EQ(doc.GetKind("[0]"), JsonKind::Integer) << text;
          EXPECT_EQ(doc.GetInteger64("[0]"), std::strtoll(text.c_str(), nullptr, 10)) << text;
          EXPECT_EQ(doc.GetInteger64("[1]"), std::strtoll(negative.c_str(), nullptr, 10)) << text;
        } else {
          ASSERT_EQ(doc.GetKind("[0]"), JsonKind::Real) << text;
          EXPECT_TRUE(same_double(text, doc.GetReal("[0]"), std::strtod(text.c_str(), nullptr)));
          EXPECT_TRUE(same_double(negative, doc.GetReal("[1]"), std::strtod(negative.c_str(), nullptr)));
        }
      }
    }
  }
}

// Zero mantissas with exponents beyond the exact powers of ten, in both routes:
// zero of the number's sign, never a scaled garbage value.
TEST(JsonNumber, ZeroWithLargeExponentsIsZero) {
  const char* cases[] = {"0e100", "0.0e-50", "-0E+400", "0.000e23", "-0.0e-23", "00e99"};
  for (const char* text : cases) {
    const double expected = std::strtod(text, nullptr);
    JsonDocument doc = testing::parsed(std::string("[") + text + "]");
    EXPECT_TRUE(same_double(text, doc.GetReal("[0]"), expected));
    JsonDocument spaced = testing::parsed(std::string("{\"v\": ") + text + " }");
    EXPECT_TRUE(same_double(text, spaced.GetReal("v"), expected));
  }
}

#if defined(RD_JSON_SCALE_DECIMAL)
// The 128-bit scaling either declines or gives strtod's double, across the whole
// table and with mantissas of every length, including the ones next to powers of
// two and ten where the rounding is closest.
TEST(JsonNumber, ScalingNeverRoundsWrongly) {
  std::mt19937_64 random(7);
  long checked = 0;
  auto check = [&](std::uint64_t w, std::int64_t q) {
    if (w == 0) return;
    char text[48];
    std::snprintf(text, sizeof text, "%llue%lld", static_cast<unsigned long long>(w), static_cast<long long>(q));
    double got = 0;
    ++checked;
    if (!scale_decimal(w, q, &got)) return;
    ASSERT_TRUE(same_double(text, got, std::strtod(text, nullptr)));
  };
  for (int k = 0; k < 200000; ++k) {
    const std::int64_t q = kMinPower5 + static_cast<std::int64_t>(random() % (kMaxPower5 - kMinPower5 + 1));
    const int digits = 1 + static_cast<int>(random() % 19);
    std::uint64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    check(random() % limit, q);
    const std::uint64_t power_of_two = std::uint64_t{1} << (random() % 64);
    check(power_of_two, q);
    check(power_of_two - 1, q);
    check(power_of_two + 1, q);
    check(limit - 1, q);
  }
  // Halfway cases with q < 0, which the truncated powers cannot settle: declined.
  for (int k = 0; k < 20000; ++k) {
    const std::uint64_t odd = (std::uint64_t{1} << 53) + 2 * (random() % (std::uint64_t{1} << 52)) + 1;
    check(odd * 5, -1);  // odd / 2 lies halfway between two doubles
    check(odd * 5 - 1, -1);
    check(odd * 5 + 1, -1);
  }
  EXPECT_GT(checked, 1000000);
  // Declining is for values next to a boundary and for subnormal or out-of-range
  // results, not for ordinary ones.
  long ordinary_declined = 0;
  for (int k = 0; k < 100000; ++k) {
    const std::uint64_t w = 10000000000000000ull + random() % 90000000000000000ull;
    double value = 0;
    if (!scale_decimal(w, -15 - static_cast<int>(random() % 4), &value)) ++ordinary_declined;
  }
  EXPECT_EQ(ordinary_declined, 0);
}
#endif

}  // namespace
}  // namespace rd::json
