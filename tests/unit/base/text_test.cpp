// SPDX-License-Identifier: MIT
#include "base/text.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

// "中" in code page 936 is D6 D0; "文" is CE C4. The trail byte of some characters
// is an ASCII letter (e.g. 0x81 0x41), which a byte search would wrongly match.
const Text kZhong = "\xD6\xD0";
const Text kTrailA = "\x81\x41";  // a double-byte character whose trail byte is 'A'

TEST(TextFind, Cases) {
  struct Case {
    Text text, part;
    long start;
    bool ignore_case;
    long expected;
  } cases[] = {
      {"hello", "l", 1, false, 3},
      {"hello", "l", 4, false, 4},
      {"hello", "l", 0, false, 3},
      {"hello", "l", -5, false, 3},
      {"hello", "L", 1, false, -1},
      {"hello", "L", 1, true, 3},
      {"hello", "x", 1, false, -1},
      {"hello", "", 1, false, 1},
      {"", "", 1, false, -1},
      {"hello", "", 9, false, -1},
      {"hello", "o", 6, false, -1},
      {kTrailA, "A", 1, false, -1},       // never matches a trail byte
      {kTrailA + "A", "A", 1, false, 3},  // the real A after the character
      {kTrailA + "a", "A", 1, true, 3},   // folding only single-byte characters
      {"x" + kZhong + "y", kZhong, 1, false, 2},
      {"\xB0\xA1\xA1\xA1", "\xA1\xA1", 1, false, 3},  // A1 A1 only as a whole character
      {"\xA1\xB0\xA1", "\xB0\xA1", 1, false, -1},     // B0 A1 straddles two characters
      {"ab" + kZhong, "\xD6", 1, false, -1},          // lone lead byte never matches half a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find(c.text, c.part, c.start, c.ignore_case), c.expected)
        << "text=" << c.text << " part=" << c.part << " start=" << c.start;
  }
}

TEST(TextFind, StartInsideADoubleByteCharacterMovesToTheNextCharacter) {
  const Text t = kTrailA + "A";
  EXPECT_EQ(find(t, "A", 2), 3);
}

TEST(TextFindLast, Cases) {
  EXPECT_EQ(find_last("a,b,c", ","), 4);
  EXPECT_EQ(find_last("abc", "x"), -1);
  EXPECT_EQ(find_last("", "x"), -1);
  EXPECT_EQ(find_last("A" + kTrailA, "A"), 1);
  EXPECT_EQ(find_last("aXbx", "X", true), 4);
}

TEST(TextSlices, LeftRightMid) {
  EXPECT_EQ(left("hello", 2), "he");
  EXPECT_EQ(left("hello", 0), "");
  EXPECT_EQ(left("hello", -1), "");
  EXPECT_EQ(left("hello", 99), "hello");
  EXPECT_EQ(right("hello", 3), "llo");
  EXPECT_EQ(right("hello", 0), "");
  EXPECT_EQ(right("hello", 99), "hello");
  EXPECT_EQ(mid("hello", 2, 3), "ell");
  EXPECT_EQ(mid("hello", 4, 99), "lo");
  EXPECT_EQ(mid("hello", 0, 2), "");
  EXPECT_EQ(mid("hello", 6, 1), "");
  EXPECT_EQ(mid("hello", 2, 0), "");
}

TEST(TextReplace, LeftToRightNeverInsideAReplacement) {
  EXPECT_EQ(replace("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(replace("abab", "ab", "b"), "bb");
  EXPECT_EQ(replace("xyz", "", "q"), "xyz");
  EXPECT_EQ(replace(kTrailA + "A", "A", "B"), kTrailA + "B");
  EXPECT_EQ(replace("\r\n\r\n", "\r\n", "{$}"), "{$}{$}");
}

TEST(TextSplit, Pieces) {
  using V = std::vector<Text>;
  EXPECT_EQ(split("", ","), V{});
  EXPECT_EQ(split("a", ","), V{"a"});
  EXPECT_EQ(split("a,b", ","), (V{"a", "b"}));
  EXPECT_EQ(split("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(split(",a", ","), (V{"", "a"}));
  EXPECT_EQ(split("a,", ","), (V{"a"}));
  EXPECT_EQ(split("a; b; ", "; "), (V{"a", "b"}));
  EXPECT_EQ(split(kTrailA + "A" + kTrailA, "A"), (V{kTrailA, kTrailA}));
}

TEST(TextTrim, AsciiAndFullWidthSpacesOnly) {
  const Text fw = "\xA1\xA1";
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim(fw + " x" + fw), "x");
  EXPECT_EQ(trim("\tx\t"), "\tx\t");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // B0 A1 is one character; the A1 A1 after it is a full-width space.
  EXPECT_EQ(trim("\xB0\xA1\xA1\xA1"), "\xB0\xA1");
  EXPECT_EQ(remove_spaces(" a " + fw + "b "), "ab");
  EXPECT_EQ(remove_spaces("\xB0\xA1\xA1\xA1 "), "\xB0\xA1");
}

}  // namespace
}  // namespace rd
