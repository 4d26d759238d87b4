// SPDX-License-Identifier: MIT
#include "update/update_info.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/codepage.h"

namespace rd {
namespace {

Text gbk(const char* utf8) { return utf8_to_gbk(utf8); }

TEST(UpdateInfo, ReadsTheMarkersInAnyOrder) {
  const Text text =
      gbk("签名：【c2ln】\r\n更新内容：【第一行\r\n第二行：修正\r\n】\r\n下载地址：【http://h/x.exe】\r\n"
          "文件大小：【4096】\r\n版本号：【2.4】\r\n");
  const UpdateInfo info = read_update_info(text);
  EXPECT_TRUE(info.has_version_marker);
  EXPECT_EQ(info.version, "2.4");
  EXPECT_EQ(info.download_url, "http://h/x.exe");
  EXPECT_EQ(info.change_log, gbk("第一行\r\n第二行：修正\r\n"));
  EXPECT_EQ(info.signature, "c2ln");
  EXPECT_EQ(info.published_size, 4096u);
}

TEST(UpdateInfo, MissingMarkersAndBracketsGiveEmptyValues) {
  // No closing bracket after the download marker; no change log or signature at all;
  // a version marker that appears twice counts once, the first time.
  const UpdateInfo info = read_update_info(gbk("版本号：【2.5】 版本号：【9】 下载地址：【http://h/x"));
  EXPECT_EQ(info.version, "2.5");
  EXPECT_EQ(read_update_info(gbk("版本号：【 2.5\r\n】")).version, "2.5");
  EXPECT_EQ(info.download_url, "");
  EXPECT_EQ(info.change_log, "");
  EXPECT_EQ(info.signature, "");

  const UpdateInfo none = read_update_info("no markers here");
  EXPECT_FALSE(none.has_version_marker);
  EXPECT_EQ(none.version, "");
  // A marker in another encoding is no marker.
  EXPECT_FALSE(read_update_info("版本号：【2.4】").has_version_marker);
}

TEST(UpdateInfo, VersionsCompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;  // of a against b
  } cases[] = {
      {"2.3", "2.3", 0},
      {"2.10", "2.9", 1},  // not as text: 10 is more than 9
      {"2.9", "2.10", -1},
      {"2.30", "2.3", 1},
      {"2.4", "2.3", 1},
      {"2.2", "2.3", -1},
      {"3", "2.99", 1},
      {"2.3.1", "2.3", 1},
      {"2.3.0", "2.3", 0},  // a missing number counts as 0
      {"2.3", "2.3.0.0", 0},
      {"2.03", "2.3", 0},  // leading zeros do not count
      {"002.3", "2.3", 0},
      {"0.0", "0", 0},
      {"2.3.0.1", "2.3", 1},
      {"10.0", "9.99", 1},
      // Numbers longer than any integer type still compare.
      {"2.100000000000000000000000000001", "2.100000000000000000000000000000", 1},
      {"2.99999999999999999999", "2.100000000000000000000", -1},
      // Anything else is not a version.
      {"", "2.3", std::nullopt},
      {" 2.3", "2.3", std::nullopt},
      {"2.3 ", "2.3", std::nullopt},
      {"2..3", "2.3", std::nullopt},
      {".2.3", "2.3", std::nullopt},
      {"2.3.", "2.3", std::nullopt},
      {"2.3b", "2.3", std::nullopt},
      {"v2.4", "2.3", std::nullopt},
      {"-2.4", "2.3", std::nullopt},
      {"+2.4", "2.3", std::nullopt},
      {"2,4", "2.3", std::nullopt},
      {"\xa3\xb2.4", "2.3", std::nullopt},  // a full-width digit
      {"2.3", "x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateInfo, OnlyANewerPublishedVersionIsOffered) {
  struct Case {
    const char* text;
    bool fetched;
    bool offered;
  } cases[] = {
      {"版本号：【2.4】", true, true},
      {"版本号：【2.30】", true, true},
      {"版本号：【2.10】", true, true},
      {"版本号：【3】", true, true},
      {"版本号：【2.3.1】", true, true},
      {"版本号：【2.3】", true, false},    // the running one
      {"版本号：【2.3.0】", true, false},  // the same, written longer
      {"版本号：【2.2】", true, false},    // older: a rollback is never offered
      {"版本号：【1.9.9】", true, false},
      {"版本号：【0】", true, false},
      // White space around the version does not count.
      {"版本号：【 2.4】", true, true},
      {"版本号：【2.4 】", true, true},
      {"版本号：【2.4\r\n】", true, true},
      {"版本号：【\t2.4\n】", true, true},
      {"版本号：【　2.4　】", true, true},   // full-width spaces
      {"版本号：【2.3 】", true, false},     // still the running one
      {"版本号：【2.2\r\n】", true, false},  // still older
      {"版本号：【2. 4】", true, false},     // inside the version it does: not a version
      {"版本号：【2.4beta】", true, false},
      {"版本号：【】", true, false},      // an empty version
      {"版本号：【2.4", true, false},     // no closing bracket: an empty version
      {"更新内容：【x】", true, false},   // no version marker at all
      {"", true, false},                  // an empty answer
      {"版本号：【2.4】", false, false},  // not fetched (no answer or an error status)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_offered(c.fetched, read_update_info(gbk(c.text))), c.offered) << c.text;
  }
  EXPECT_FALSE(fetch_succeeded(0));
  EXPECT_TRUE(fetch_succeeded(200));
  EXPECT_FALSE(fetch_succeeded(404));
  EXPECT_FALSE(fetch_succeeded(500));
}

TEST(UpdateInfo, PublishedSizeIsADecimalByteCount) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"文件大小：【123456】", 123456},
      {"文件大小：【0】", 0},
      {"文件大小：【18446744073709551615】", std::nullopt},  // 20 digits: not taken
      {"文件大小：【9999999999999999999】", 9999999999999999999ull},
      {"文件大小：【12 MB】", std::nullopt},
      {"文件大小：【-5】", std::nullopt},
      {"文件大小：【 5】", std::nullopt},
      {"文件大小：【】", std::nullopt},
      {"文件大小：【5", std::nullopt},
      {"版本号：【2.4】", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_update_info(gbk(c.text)).published_size, c.size) << c.text;
}

TEST(UpdateInfo, TheDownloadsFileNameIsTheLastPathSegment) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"http://h:8080/download/rewrite-desk-2.4", "rewrite-desk-2.4"},
      {"http://h/a/b/new.exe?token=1/2#part/3", "new.exe"},
      {"https://h/x.exe#frag", "x.exe"},
      {"http://h/dir/", ""},
      {"http://h", ""},
      {"http://h?x=/y", ""},
      {"http://h/", ""},
      {"new.exe", "new.exe"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.url;
}

}  // namespace
}  // namespace rd
