// SPDX-License-Identifier: MIT
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace rd {
namespace {

TEST(CodePage, Gbk936RoundTrips) {
  const Text zhongwen = "\xD6\xD0\xCE\xC4";  // 中文
  EXPECT_EQ(to_wide(zhongwen, CodePage::Gbk936), u"中文");
  EXPECT_EQ(from_wide(u"中文", CodePage::Gbk936), zhongwen);
  // The system ANSI code page is expected to be 936 here, since it must give the same bytes as
  // Gbk936.
  EXPECT_EQ(from_wide(u"中文", CodePage::SystemAnsi), zhongwen);
}

TEST(CodePage, SpecialCharactersOfCodePage936) {
  EXPECT_EQ(to_wide("\x80", CodePage::Gbk936), u"\u20AC");  // euro sign
  EXPECT_EQ(from_wide(u"\u20AC", CodePage::Gbk936), "\x80");
  EXPECT_EQ(to_wide("\xA1\xA1", CodePage::Gbk936), u"\u3000");  // full-width space
  EXPECT_EQ(from_wide(u"\u3000", CodePage::Gbk936), "\xA1\xA1");
}

TEST(CodePage, MissingCharactersBecomeTheDefaultCharacter) {
  // The emoji is a surrogate pair of two UTF-16 units, yet it becomes a single "?", so replacement
  // works per character, not per unit.
  EXPECT_EQ(from_wide(u"a\U0001F600b", CodePage::Gbk936), "a?b");  // emoji: not in 936
  EXPECT_EQ(from_wide(u"\u0E01", CodePage::Gbk936), "?");          // Thai ko kai
  // utf8_to_gbk keeps the same rule: a character missing from 936 becomes "?" while its neighbours
  // pass through unchanged.
  EXPECT_EQ(utf8_to_gbk("x\xE0\xB8\x81y"), "x?y");
}

TEST(CodePage, Utf8BothWays) {
  EXPECT_EQ(to_wide("\xE4\xB8\xAD", CodePage::Utf8), u"中");
  EXPECT_EQ(from_wide(u"中", CodePage::Utf8), "\xE4\xB8\xAD");
  EXPECT_EQ(gbk_to_utf8("\xD6\xD0"), "\xE4\xB8\xAD");
  EXPECT_EQ(utf8_to_gbk("\xE4\xB8\xAD"), "\xD6\xD0");
  // A malformed UTF-8 byte becomes U+FFFD instead of failing the conversion or being dropped.
  EXPECT_EQ(to_wide("a\xFFz", CodePage::Utf8), u"a\uFFFDz");  // malformed byte
  EXPECT_EQ(to_wide("", CodePage::Utf8), u"");
}

}  // namespace
}  // namespace rd
