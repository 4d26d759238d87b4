// SPDX-License-Identifier: MIT
#include "platform/system_cookie_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace rd::system_cookies {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder as the store's folder, so it starts with no cookies and
// leaves no file behind.
class SystemCookieStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, which is why the pattern sits in a writable
    // std::string.
    std::string pattern = (fs::temp_directory_path() / "rd-cookies-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    set_folder(dir_);
  }
  void TearDown() override {
    // The store goes back to its default folder before the test's directory is removed.
    set_folder("");
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(SystemCookieStore, MatchesHostPathAndScheme) {
  // Without a path attribute the cookie's path is the request path up to its last slash, here
  // /dir.
  ASSERT_TRUE(set_cookie("http://a.example.com/dir/page.html", "d", "1"));  // default path /dir
  ASSERT_TRUE(set_cookie("http://a.example.com/", "root", "r"));
  // The domain attribute is matched without regard to case and with its leading dot, so the cookie
  // applies to example.com and every host below it.
  ASSERT_TRUE(set_cookie("http://a.example.com/", "wide", "w; domain=.Example.com"));
  ASSERT_TRUE(set_cookie("https://a.example.com/", "s", "x; secure"));
  // With an empty name the cookie's name and value are taken from the text before and after its
  // '=', here p and 2.
  ASSERT_TRUE(set_cookie("http://a.example.com/", "", "p=2; path=/dir/sub"));

  struct Case {
    const char* url;
    const char* expected;
  };
  // Expected texts join cookies with "; ", cookies with longer paths first and the rest in the
  // order they were set; a secure cookie appears only for https.
  const Case cases[] = {
      {"http://a.example.com/dir/sub/x", "p=2; d=1; root=r; wide=w"},  // longer paths first
      {"http://a.example.com/dir", "d=1; root=r; wide=w"},
      {"http://a.example.com/dirx", "root=r; wide=w"},  // /dir is a prefix, but not on a "/" boundary
      {"https://a.example.com/", "root=r; wide=w; s=x"},
      {"http://A.EXAMPLE.COM/", "root=r; wide=w"},
      {"http://b.example.com/dir/", "wide=w"},  // host-only cookies stay on their host
      {"http://example.com/", "wide=w"},
      {"http://badexample.com/", ""},
      {"ftp://a.example.com/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_text(c.url), c.expected) << c.url;
}

TEST_F(SystemCookieStore, ReplacesBlanksAndExpires) {
  // Setting a again keeps its first position, so a still comes before b.
  ASSERT_TRUE(set_cookie("http://h/", "a", "1"));
  ASSERT_TRUE(set_cookie("http://h/", "b", "2"));
  ASSERT_TRUE(set_cookie("http://h/", "a", "3"));
  EXPECT_EQ(cookie_text("http://h/"), "a=3; b=2");  // replaced in place
  // An empty value is kept, and the cookie is written as "a=".
  ASSERT_TRUE(set_cookie("http://h/", "a", ""));
  EXPECT_EQ(cookie_text("http://h/"), "a=; b=2");
  // An expiry date in the past, or max-age=0, removes the cookie.
  ASSERT_TRUE(set_cookie("http://h/", "a", "gone; expires=Thu, 01 Jan 1970 00:00:01 GMT"));
  ASSERT_TRUE(set_cookie("http://h/", "b", "gone; max-age=0"));
  EXPECT_EQ(cookie_text("http://h/"), "");
  // An expiry date in the future keeps the cookie.
  ASSERT_TRUE(set_cookie("http://h/", "c", "later; expires=Fri, 01 Jan 2100 00:00:00 GMT"));
  EXPECT_EQ(cookie_text("http://h/"), "c=later");
}

TEST_F(SystemCookieStore, RefusesWhatCannotBeStoredSafely) {
  // A domain that does not cover the request host is refused.
  EXPECT_FALSE(set_cookie("http://a.example.com/", "x", "1; domain=other.com"));
  EXPECT_FALSE(set_cookie("http://h/", "x", "1; secure"));  // secure cookie from plain http
  EXPECT_FALSE(set_cookie("http://h/", "x", "line\nbreak"));
  // A tab in the name is refused, as a line break in the value is.
  EXPECT_FALSE(set_cookie("http://h/", "x\ty", "1"));
  // With an empty name the value must hold an '=' to take a name from.
  EXPECT_FALSE(set_cookie("http://h/", "", "no-equals-sign"));
  EXPECT_FALSE(set_cookie("not a url", "x", "1"));
  // None of the refused calls left a cookie behind.
  EXPECT_EQ(cookie_text("http://h/"), "");
}

TEST_F(SystemCookieStore, TwoCallRead) {
  std::uint32_t size = 99;
  // Without a buffer the call reports the size needed, zero when no cookie matches, and returns
  // false when there is nothing.
  EXPECT_FALSE(get_cookie("http://h/", "", nullptr, &size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(set_cookie("http://h/", "a", "1"));
  ASSERT_TRUE(get_cookie("http://h/", "", nullptr, &size));
  // The size asked for counts the terminating zero: three characters and the zero make 4.
  EXPECT_EQ(size, 4u);  // "a=1" and its zero
  char small[2];
  std::uint32_t small_size = sizeof(small);
  // A buffer too small fails and reports the size it would need.
  EXPECT_FALSE(get_cookie("http://h/", "", small, &small_size));
  EXPECT_EQ(small_size, 4u);
  char buffer[8];
  // size still holds 4 from the query, so the 8-byte buffer is offered as 4 bytes; on success size
  // is set to the length without the zero.
  ASSERT_TRUE(get_cookie("http://h/", "", buffer, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(buffer, "a=1");
}

TEST_F(SystemCookieStore, PersistsForTheUserAlone) {
  ASSERT_TRUE(set_cookie("http://h/", "keep", "v"));
  const fs::path file = fs::path(dir_) / "cookies.txt";
  ASSERT_TRUE(fs::exists(file));
  // The file has no group or other permission bits set.
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  set_folder(dir_);  // drops what is in memory: the next read loads the file
  EXPECT_EQ(cookie_text("http://h/"), "keep=v");

  // A change written by another process is picked up.
  {
    std::ofstream out(file, std::ios::app);
    // The appended line uses the file's tab-separated layout, so the store reads it like its own
    // entries.
    out << "h\t1\t/\t0\t0\tother\tw\n";
  }
  // The write time is pushed a second ahead so the store sees the file as changed even where file
  // times are coarse.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
  EXPECT_EQ(cookie_text("http://h/"), "keep=v; other=w");
}

TEST_F(SystemCookieStore, DefaultFolderIsTheUsersDataFolder) {
  // The old value is kept for restoring, because setenv changes the environment for the whole
  // process.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  set_folder("");
  // With the folder set to "" the store falls back to the rewrite-desk folder under
  // $XDG_DATA_HOME.
  EXPECT_EQ(folder(), dir_ + "/rewrite-desk");
  ASSERT_TRUE(set_cookie("http://h/", "x", "1"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "rewrite-desk" / "cookies.txt"));
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace rd::system_cookies
