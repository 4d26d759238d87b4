#include "app/update_info.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace rd::app {
namespace {

Text gbk(const char* utf8) { return gbk_from_utf8(utf8); }

TEST(UpdateInfo, ReadsTheMarkersInAnyOrder) {
  const Text text = gbk("签名：【c2ln】\r\n更新内容：【第一行\r\n第二行：修正\r\n】\r\n下载地址：【http://h/x.exe】\r\n"
                        "版本号：【2.4】\r\n");
  const UpdateInfo info = read_update_info(text);
  EXPECT_TRUE(info.has_version_marker);
  EXPECT_EQ(info.version, "2.4");
  EXPECT_EQ(info.download_url, "http://h/x.exe");
  EXPECT_EQ(info.change_log, gbk("第一行\r\n第二行：修正\r\n"));
  EXPECT_EQ(info.signature, "c2ln");
}

TEST(UpdateInfo, MissingMarkersAndBracketsGiveEmptyValues) {
  // No closing bracket after the download marker; no change log or signature at all;
  // a version marker that appears twice counts once, the first time.
  const UpdateInfo info = read_update_info(gbk("版本号：【2.5】 版本号：【9】 下载地址：【http://h/x"));
  EXPECT_EQ(info.version, "2.5");
  EXPECT_EQ(info.download_url, "");
  EXPECT_EQ(info.change_log, "");
  EXPECT_EQ(info.signature, "");

  const UpdateInfo none = read_update_info("no markers here");
  EXPECT_FALSE(none.has_version_marker);
  EXPECT_EQ(none.version, "");
  // A marker in another encoding is no marker.
  EXPECT_FALSE(read_update_info("版本号：【2.4】").has_version_marker);
}

TEST(UpdateInfo, OnlyTheExactBuiltInVersionOffersNothing) {
  struct Case {
    const char* text;
    bool fetched;
    bool offered;
  } cases[] = {
      {"版本号：【2.3】", true, false},
      {"版本号：【2.30】", true, true},
      {"版本号：【2.2】", true, true},
      {"版本号：【 2.3】", true, true},
      {"版本号：【2.3 】", true, true},
      {"版本号：【】", true, true},           // a text that carries an empty version
      {"版本号：【2.3", true, true},          // no closing bracket: an empty version
      {"更新内容：【x】", true, false},       // no version marker at all
      {"", true, false},                      // an empty answer
      {"版本号：【2.4】", false, false},      // not fetched (no answer or an error status)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_offered(c.fetched, read_update_info(gbk(c.text))), c.offered) << c.text;
  }
  EXPECT_FALSE(fetch_succeeded(0));
  EXPECT_TRUE(fetch_succeeded(200));
  EXPECT_FALSE(fetch_succeeded(404));
  EXPECT_FALSE(fetch_succeeded(500));
}

}  // namespace
}  // namespace rd::app
