#include "web/cookie_text.h"

#include <gtest/gtest.h>

#include <thread>

namespace rd {
namespace {

struct CollectCase {
  const char* name;
  std::string headers;
  std::string expected;
};

class CollectSetCookies : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectSetCookies, KeepsOnlyNameValueOfExactSetCookieLines) {
  EXPECT_EQ(collect_set_cookies(GetParam().headers), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CollectSetCookies,
    ::testing::Values(
        CollectCase{"AttributesDropped", "Set-Cookie: sid=xyz; path=/; HttpOnly\r\n", "sid=xyz"},
        CollectCase{"NoAttributes", "Set-Cookie: sid=xyz\r\n", "sid=xyz"},
        CollectCase{"LowerCaseNameIgnored", "set-cookie: sid=xyz\r\n", ""},
        CollectCase{"NameNeedsColonSpace", "Set-Cookie:sid=xyz\r\n", ""},
        CollectCase{"OtherHeadersIgnored",
                    "Content-Type: text/html\r\nSet-Cookie: a=1; path=/\r\nServer: x\r\nSet-Cookie: c=2\r\n\r\n",
                    "a=1; c=2"},
        CollectCase{"ValueWithColonSpaceKept", "Set-Cookie: t=a: b; path=/\r\n", "t=a: b"},
        CollectCase{"RepeatedMarkerRemovedWithoutSemicolon", "Set-Cookie: x=set-cookie:1\r\n", "x=1"},
        // A lead byte of code page 936 at a line's end must not swallow the CR LF:
        // the cookie text never carries a line break into a request header.
        CollectCase{"StrayLeadByteEndsItsLine", "Set-Cookie: a=1\x8c\r\nSet-Cookie: b=2; path=/\r\n",
                    "a=1\x8c; b=2"},
        // A bare CR and a bare LF within one line, joined once the marker between
        // them is removed: still no line break in the cookie text.
        CollectCase{"BareCrAndLfInALineAreDropped", "Set-Cookie: b=\rSet-Cookie:\n\r\nSet-Cookie: c=\r3; path=/\r\n",
                    "b=; c=3"},
        CollectCase{"NoLines", "", ""},
        CollectCase{"NoCookies", "Content-Length: 3\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MergeCase {
  const char* name;
  std::string old_cookies;
  std::string new_cookies;
  std::string expected;
};

class MergeCookieText : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookieText, ResultIsStoredAndReturned) {
  Text cookies = GetParam().old_cookies;
  Text new_cookies = GetParam().new_cookies;
  const Text result = merge_cookie_text(cookies, new_cookies);
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(cookies, GetParam().expected);
  EXPECT_EQ(new_cookies, remove_spaces(GetParam().new_cookies));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeCookieText,
    ::testing::Values(
        MergeCase{"ReplacedNameComesFirst", "a=1; b=2", "b=3", "b=3; a=1"},
        MergeCase{"DeletedRemovesOldToo", "a=1; b=2", "b=deleted", "a=1"},
        MergeCase{"NothingSetKeepsOld", "a=1; b=2", "", "a=1; b=2"},
        MergeCase{"SpacesNormalised", "a = 1;b=2", "", "a=1; b=2"},
        MergeCase{"FullWidthSpacesRemovedInsideValues", "a=x\xA1\xA1y", "", "a=xy"},
        MergeCase{"IntoEmpty", "", "a=1; c=2", "a=1; c=2"},
        MergeCase{"FirstOfOldDuplicatesSurvives", "a=1; a=2", "", "a=1"},
        MergeCase{"SameItemSetTwiceKeptOnce", "", "a=1; a=1", "a=1"},
        MergeCase{"SameNameTwoValuesBothStay", "", "a=1; a=2", "a=1; a=2"},
        MergeCase{"OldDeletedItemRemoved", "a=deleted; b=2", "", "b=2"},
        MergeCase{"ShortItemNotTakenForDeleted", "deleted; b=2", "", "deleted; b=2"},
        MergeCase{"ItemWithoutEqualsIsItsOwnName", "flag; a=1", "flag", "flag; a=1"},
        MergeCase{"TrailingSemicolonGivesNoEmptyItem", "a=1;", "b=2;", "b=2; a=1"},
        MergeCase{"EverythingDeleted", "a=1", "a=deleted", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieHelpers, NameIndexAndDistinctJoin) {
  EXPECT_EQ(cookie_name(" sid =x=y"), "sid");
  EXPECT_EQ(cookie_name("flag"), "flag");
  EXPECT_TRUE(has_cookie_name({"a=1", "sid=2"}, "sid"));
  EXPECT_FALSE(has_cookie_name({"a=1", "SID=2"}, "sid"));
  EXPECT_EQ(index_of_item({"a=1", "b=2", "b=2"}, "b=2"), 2);
  EXPECT_EQ(index_of_item({"a=1"}, "a=2"), -1);
  EXPECT_EQ(join_distinct("a; b; a; c; b", "; "), "a; b; c");
  EXPECT_EQ(join_distinct("", "; "), "");
}

TEST(SharedCookieText, ConcurrentMergesKeepEveryCookie) {
  SharedCookieText shared;
  shared.set("base=0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      // 4 x 12 cookies and the base one: within the cookie text's 50.
      for (int i = 0; i < 12; ++i) {
        Text fresh = "t" + std::to_string(t) + "_" + std::to_string(i) + "=v";
        shared.merge(fresh);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<Text> items = split(shared.get(), "; ");
  EXPECT_EQ(items.size(), 4u * 12u + 1u);
  EXPECT_TRUE(has_cookie_name(items, "base"));
}

}  // namespace
}  // namespace rd
