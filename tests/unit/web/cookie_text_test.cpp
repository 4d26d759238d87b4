// SPDX-License-Identifier: MIT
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
        CollectCase{"StrayLeadByteEndsItsLine", "Set-Cookie: a=1\x8c\r\nSet-Cookie: b=2; path=/\r\n", "a=1\x8c; b=2"},
        // A bare CR and a bare LF within one line, joined once the marker between
        // them is removed: still no line break in the cookie text.
        CollectCase{"BareCrAndLfInALineAreDropped", "Set-Cookie: b=\rSet-Cookie:\n\r\nSet-Cookie: c=\r3; path=/\r\n",
                    "b=; c=3"},
        CollectCase{"NoLines", "", ""}, CollectCase{"NoCookies", "Content-Length: 3\r\n\r\n", ""}),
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

INSTANTIATE_TEST_SUITE_P(Table, MergeCookieText,
                         ::testing::Values(MergeCase{"ReplacedNameComesFirst", "a=1; b=2", "b=3", "b=3; a=1"},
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

// "n0=v; n1=v; ..." from `first` to `last`, each value `value_size` bytes.
std::string items(int first, int last, std::size_t value_size = 1) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    if (!out.empty()) out += "; ";
    out += "n" + std::to_string(i) + "=" + std::string(value_size, 'v');
  }
  return out;
}

struct BoundCase {
  const char* name;
  std::string old_cookies;
  std::string new_cookies;
  std::string expected;
};

class BoundedCookieText : public ::testing::TestWithParam<BoundCase> {};

// A cookie text keeps at most 50 cookies of at most 4096 bytes each, 200 KB in all;
// the oldest (the end of the merged text) go first, and a cookie that alone passes
// its limit is never kept.
TEST_P(BoundedCookieText, KeepsTheNewestWithinTheLimits) {
  Text cookies = GetParam().old_cookies;
  Text new_cookies = GetParam().new_cookies;
  const Text result = merge_cookie_text(cookies, new_cookies);
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(cookies, result);
  EXPECT_LE(result.size(), kMaxCookieTextBytes);
  EXPECT_LE(split(result, "; ").size(), kMaxCookieItems);
  for (const Text& item : split(result, "; ")) EXPECT_LE(item.size(), kMaxCookieBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundedCookieText,
    ::testing::Values(
        BoundCase{"FiftyAreKept", "", items(1, 50), items(1, 50)},
        BoundCase{"TheFiftyFirstOfOneAnswerGoes", "", items(1, 51), items(1, 50)},
        BoundCase{"OldOnesGoBeforeNewOnes", items(1, 40), items(41, 60), items(41, 60) + "; " + items(1, 30)},
        // 2,000 cookies of one answer (the attack's count): the answer's first 50.
        BoundCase{"AFlood", "sid=1", items(0, 1999), items(0, 49)},
        // Two legitimate large cookies (2 KB and 2.5 KB) beside the session cookie:
        // all three stay, the session with them.
        BoundCase{"LargeCookiesKeepTheSession", "sid=abc",
                  "a=" + std::string(2048, 'x') + "; b=" + std::string(2560, 'y'),
                  "a=" + std::string(2048, 'x') + "; b=" + std::string(2560, 'y') + "; sid=abc"},
        BoundCase{"FortyCookiesOfAHundredBytes", "", items(10, 49, 100), items(10, 49, 100)},
        // 50 cookies of the full 4096 bytes ("nNN=" + 4092): 200 KB hold 49 of them.
        BoundCase{"BytesBoundBeforeCount", "", items(10, 59, 4092), items(10, 58, 4092)},
        BoundCase{"ExactlyTheCookieLimit", "", "a=" + std::string(4094, 'x'), "a=" + std::string(4094, 'x')},
        BoundCase{"OneTooLongCookieIsDroppedAlone", "sid=1", "big=" + std::string(4093, 'x') + "; b=2", "b=2; sid=1"},
        BoundCase{"ReSetOldCookieMovesToTheFront", items(1, 50), "n50=w", "n50=w; " + items(1, 49)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieHelpers, BoundCookieText) {
  EXPECT_EQ(bound_cookie_text(""), "");
  EXPECT_EQ(bound_cookie_text(items(1, 3)), items(1, 3));
  EXPECT_EQ(bound_cookie_text(items(1, 80)), items(1, 50));
}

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
