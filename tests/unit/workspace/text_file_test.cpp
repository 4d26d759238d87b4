// SPDX-License-Identifier: MIT
#include "workspace/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>

#include <fstream>
#include <string>

#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

// `text` in `charset`, as an editor would have saved it.
std::string encode(std::u16string_view text, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  std::string out(text.size() * 4 + 8, '\0');
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
  ucnv_close(converter);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

const std::u16string kArticle =
    u"第一章 春天来了\n小草从地下探出头来，树木抽出新的枝条。人们走出家门，享受温暖的阳光。\n"
    u"写作的人把这些都记在心里。";

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;   // expected text (for Ok)
  const char* encoding;  // expected encoding (for Ok)
  TextFileStatus status;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTextBytes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTextBytes, GivesTheTextOrTheReason) {
  const DecodeCase& c = GetParam();
  const TextFileContent content = decode_text_bytes(c.bytes);
  ASSERT_EQ(content.status, c.status) << c.name << ": " << content.encoding;
  if (c.status != TextFileStatus::Ok) {
    EXPECT_TRUE(content.text.empty());
    return;
  }
  EXPECT_EQ(content.encoding, c.encoding);
  EXPECT_EQ(content.text, c.text) << utf8(content.text);
}

std::vector<DecodeCase> decode_cases() {
  const std::u16string mixed = u"笑😀 ©2024 한국어 㐀与𠀀";  // beyond the BMP, outside code page 936
  return {
      {"Utf8", encode(kArticle, "UTF-8"), kArticle, "UTF-8", TextFileStatus::Ok},
      {"Utf8WithByteOrderMark", "\xEF\xBB\xBF" + encode(mixed, "UTF-8"), mixed, "UTF-8", TextFileStatus::Ok},
      {"Utf16LittleEndianWithMark", "\xFF\xFE" + encode(mixed, "UTF-16LE"), mixed, "UTF-16LE", TextFileStatus::Ok},
      {"Utf16BigEndianWithMark", "\xFE\xFF" + encode(mixed, "UTF-16BE"), mixed, "UTF-16BE", TextFileStatus::Ok},
      {"Gb18030Article", encode(kArticle, "GB18030"), kArticle, "GB18030", TextFileStatus::Ok},
      // Too short for the detector to tell; still GB18030 for a Chinese writer.
      {"Gb18030TwoCharacters", "\xC4\xE3\xBA\xC3", u"你好", "GB18030", TextFileStatus::Ok},
      {"Gb18030WithMixedAscii", encode(u"价格：100元 abc", "GB18030"), u"价格：100元 abc", "GB18030",
       TextFileStatus::Ok},
      // Four-byte sequences: characters GBK lacks.
      {"Gb18030FourByteCharacters", encode(u"文章里有㐀和𠀀两个字。" + kArticle, "GB18030"),
       u"文章里有㐀和𠀀两个字。" + kArticle, "GB18030", TextFileStatus::Ok},
      {"WindowsLineBreaks", "line one\r\nline two\r\n\r\nend", u"line one\nline two\n\nend", "UTF-8",
       TextFileStatus::Ok},
      {"OldMacLineBreaks", "a\rb\r", u"a\nb\n", "UTF-8", TextFileStatus::Ok},
      {"Utf16WindowsLineBreaks", "\xFF\xFE" + encode(u"甲\r\n乙", "UTF-16LE"), u"甲\n乙", "UTF-16LE",
       TextFileStatus::Ok},
      {"NothingAtAll", "", u"", "", TextFileStatus::Empty},
      {"OnlyAByteOrderMark", "\xEF\xBB\xBF", u"", "", TextFileStatus::Empty},
      {"PictureWithNulBytes", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), u"", "", TextFileStatus::Binary},
      {"ControlCharactersWithoutNul", std::string(50, '\x01') + "abc" + std::string(50, '\x02'), u"", "",
       TextFileStatus::Binary},
      {"Utf16WithNulInside", "\xFF\xFE" + encode(u"ab", "UTF-16LE") + std::string(2, '\0'), u"", "",
       TextFileStatus::Binary},
      {"Utf16CutInHalfAUnit", "\xFF\xFE" + encode(u"ab", "UTF-16LE") + "a", u"", "", TextFileStatus::UnknownEncoding},
      // The mark says UTF-8: the broken end is kept as a replacement character (and
      // counted, see below) rather than refused.
      {"Utf8MarkThenBrokenBytes",
       "\xEF\xBB\xBF"
       "abc\xC3",
       u"abc\uFFFD", "UTF-8", TextFileStatus::Ok},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeTextBytes, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeTextBytesDetector, ALongLatinTextIsNotTakenForChinese) {
  // Western text in Latin-1: the detector is sure, so GB18030 is not forced on it.
  const std::u16string french =
      u"Le café était très chaud, et la crème fraîche rendait le goût encore plus délicieux. "
      u"Nous avons marché le long de la rivière, où les enfants jouaient près de l'église.";
  const TextFileContent content = decode_text_bytes(encode(french, "ISO-8859-1"));
  ASSERT_EQ(content.status, TextFileStatus::Ok);
  EXPECT_EQ(content.text, french) << content.encoding;
}

// UTF-8 with broken sequences is read as UTF-8, each broken byte counted and shown
// as U+FFFD, instead of being taken for GB18030 (or Latin-1) and shown as nonsense;
// text that is not UTF-8 at all still goes to the other encodings.
TEST(DecodeTextBytesDamaged, BrokenUtf8IsCountedNotReadAsAnotherEncoding) {
  std::string cut = encode(kArticle, "UTF-8");
  const std::size_t middle = cut.find(encode(u"树木", "UTF-8"));
  ASSERT_NE(middle, std::string::npos);
  cut.erase(middle + 1, 1);  // "树" loses a byte: the two left of it are one broken run
  std::u16string cut_text = kArticle;
  const std::size_t tree = cut_text.find(u"树");
  ASSERT_NE(tree, std::u16string::npos);
  cut_text[tree] = u'\uFFFD';
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    const char* encoding;
    std::size_t damaged;
  } cases[] = {
      {"a character cut in the middle", cut, cut_text, "UTF-8", 1},
      {"a file cut in a character", encode(u"你好", "UTF-8") + "\xE5\xA5", u"你好\uFFFD", "UTF-8", 1},
      {"a stray Latin-1 byte", encode(u"稿子 café ", "UTF-8") + "caf\xE9", u"稿子 café caf\uFFFD", "UTF-8", 1},
      {"whole UTF-8", encode(kArticle, "UTF-8"), kArticle, "UTF-8", 0},
      {"GB18030 stays GB18030", encode(kArticle, "GB18030"), kArticle, "GB18030", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextFileContent content = decode_text_bytes(c.bytes);
    ASSERT_EQ(content.status, TextFileStatus::Ok);
    EXPECT_EQ(content.encoding, c.encoding);
    EXPECT_EQ(content.damaged, c.damaged);
    EXPECT_EQ(content.text, c.text) << utf8(content.text);
  }
}

class ReadTextFile : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  test::ScratchDir dir_;
};

TEST_F(ReadTextFile, ReadsAndDecodesAFile) {
  const TextFileContent content = read_text_file(write("article.txt", encode(kArticle, "GB18030")));
  ASSERT_EQ(content.status, TextFileStatus::Ok);
  EXPECT_EQ(content.text, kArticle);
  EXPECT_EQ(content.encoding, "GB18030");
}

TEST_F(ReadTextFile, AFileOverTheLimitIsRefusedAndOneAtItTaken) {
  const std::string at_limit = write("at.txt", std::string(1000, 'a'));
  const std::string over = write("over.txt", std::string(1001, 'a'));
  EXPECT_EQ(read_text_file(at_limit, 1000).status, TextFileStatus::Ok);
  EXPECT_EQ(read_text_file(over, 1000).status, TextFileStatus::TooLarge);
  // The real limit: one byte over a mebibyte.
  const std::string big = write("big.txt", std::string(kMaxTextFileBytes + 1, 'a'));
  EXPECT_EQ(read_text_file(big).status, TextFileStatus::TooLarge);
}

TEST_F(ReadTextFile, MissingFilesAndFoldersAreUnreadableWithTheReason) {
  const TextFileContent missing = read_text_file(dir_.file("no-such-file.txt"));
  EXPECT_EQ(missing.status, TextFileStatus::Unreadable);
  EXPECT_FALSE(missing.error.empty());
  const TextFileContent folder = read_text_file(dir_.path());
  EXPECT_EQ(folder.status, TextFileStatus::Unreadable);
  EXPECT_FALSE(folder.error.empty());
}

// A pipe without a writer would block the open itself, a device may never end:
// neither is read, and each says what it is.
TEST_F(ReadTextFile, PipesAndDevicesAreNotRead) {
  const std::string pipe = dir_.file("pipe.txt");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    SpecialFile special;
  } cases[] = {{pipe, SpecialFile::Pipe}, {"/dev/zero", SpecialFile::Device}, {"/dev/null", SpecialFile::Device}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TextFileContent content = read_text_file(c.path);
    EXPECT_EQ(content.status, TextFileStatus::NotAFile);
    EXPECT_EQ(content.special, c.special);
  }
}

}  // namespace
}  // namespace rd
