// SPDX-License-Identifier: MIT
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace rd {
namespace {

// Fixture giving each test its own scratch directory and a Config.ini path inside it. The file
// itself is not created, so a test starts with no file until it calls put.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the running test's name, so separate processes
    // or tests never share a file. For example, pid 4242 running MissingFileSectionOrKeyReadsEmpty
    // gives rd_ini_4242_MissingFileSectionOrKeyReadsEmpty under the temp directory.
    dir_ = std::filesystem::temp_directory_path() / ("rd_ini_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "Config.ini").string();
  }
  // remove_all also clears a pipe or a mode-changed file that a test leaves behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode keeps CR and LF bytes exactly as given, so contents() can be compared byte for
  // byte. The temporary stream is flushed and closed at the end of the statement.
  void put(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string contents() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A failed ASSERT inside this void helper returns only from the helper, not from the calling
  // test.
  void put_mode(mode_t mode) { ASSERT_EQ(::chmod(path_.c_str(), mode), 0); }
  std::filesystem::path dir_;
  std::string path_;
};

// Covers three cases that all read as empty: no file at all, the key existing only under another
// section, and a section that lacks the key.
TEST_F(IniFile, MissingFileSectionOrKeyReadsEmpty) {
  EXPECT_EQ(ini_read(path_, "User", "username"), "");
  put("[Other]\r\nusername=x\r\n[User]\r\npass=y\r\n");
  EXPECT_EQ(ini_read(path_, "User", "username"), "");
  EXPECT_EQ(ini_read(path_, "User", "pass"), "y");
  EXPECT_EQ(ini_read(path_, "user", "PASS"), "y");  // names ignore ASCII case
}

TEST_F(IniFile, WriteCreatesFileThenReplacesInPlaceKeepingTheRest) {
  ASSERT_TRUE(ini_write(path_, "User", "username", "abc"));
  // A file created from nothing gets CRLF line endings.
  EXPECT_EQ(contents(), "[User]\r\nusername=abc\r\n");
  ASSERT_TRUE(ini_write(path_, "User", "pass", ""));
  EXPECT_EQ(contents(), "[User]\r\nusername=abc\r\npass=\r\n");

  // This file uses LF. The new key pass lands after the last key of [User] and before its blank
  // line. The new section [C] goes at the end, after a line ending is added to the unterminated
  // "z=2".
  put("; note\n[A]\nk=1\n\n[User]\nusername=old\nother=keep\n\n[B]\nz=2");
  ASSERT_TRUE(ini_write(path_, "User", "username", "new"));
  ASSERT_TRUE(ini_write(path_, "User", "pass", "p"));
  ASSERT_TRUE(ini_write(path_, "C", "c", "3"));
  EXPECT_EQ(contents(), "; note\n[A]\nk=1\n\n[User]\nusername=new\nother=keep\npass=p\n\n[B]\nz=2\n[C]\nc=3\n");
}

TEST_F(IniFile, WriteThenReadKeepsTheOtherLinesWhateverTheFileEndsWith) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      // The new key must not be glued onto a header that ends the file unterminated.
      {"header last, no line ending", "u=x\n[User]", "u=x\n[User]\nusername=v\n"},
      {"header with trailing text last", "a=1\n[user]\xD9rest", "a=1\n[user]\xD9rest\nusername=v\n"},
      {"CRLF, header last", "[Other]\r\nk=1\r\n[User]", "[Other]\r\nk=1\r\n[User]\r\nusername=v\r\n"},
      {"other key last, no line ending", "[User]\npass=p", "[User]\npass=p\nusername=v\n"},
      {"the key last, no line ending", "[User]\nusername=old", "[User]\nusername=v\n"},
      {"CRLF, key added after the last key", "[User]\r\npass=p\r\n\r\n[Other]\r\nk=1\r\n",
       "[User]\r\npass=p\r\nusername=v\r\n\r\n[Other]\r\nk=1\r\n"},
      {"CRLF, key replaced", "[User]\r\nusername=old\r\npass=p\r\n", "[User]\r\nusername=v\r\npass=p\r\n"},
      {"empty file", "", "[User]\r\nusername=v\r\n"},
      // The key a read finds (in a repeated section) is the one replaced.
      {"repeated section", "[User]\na=1\n[B]\n[User]\nusername=old\n", "[User]\na=1\n[B]\n[User]\nusername=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked twice: in memory through ini_write_content and on disk through
    // ini_write. Both must give the same bytes.
    EXPECT_EQ(ini_write_content(c.before, "User", "username", "v"), c.after);
    put(c.before);
    ASSERT_TRUE(ini_write(path_, "User", "username", "v"));
    EXPECT_EQ(contents(), c.after);
    EXPECT_EQ(ini_read(path_, "User", "username"), "v");
    // Every other line reads as before.
    const std::pair<const char*, const char*> others[] = {{"User", "pass"}, {"Other", "k"}, {"User", "a"}};
    for (const auto& [section, key] : others)
      EXPECT_EQ(ini_read_content(c.after, section, key), ini_read_content(c.before, section, key)) << section << key;
  }
}

TEST_F(IniFile, ValuesAreStoredByteForByte) {
  // Every byte but NUL, CR and LF, including '=', ';', quotes, blanks and high bytes.
  std::string value;
  // Starting at 1 leaves out NUL, and CR and LF are skipped. That gives 253 bytes, and 255 once
  // the two spaces below are added.
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n') value += static_cast<char>(b);
  // A leading and a trailing blank show that the value is stored and read back untrimmed.
  value = " " + value + " ";
  ASSERT_TRUE(ini_write(path_, "User", "pass", value));
  EXPECT_EQ(ini_read(path_, "User", "pass"), value);
  // A value holding a line break is refused, and the value stored before stays readable unchanged.
  EXPECT_FALSE(ini_write(path_, "User", "pass", "a\nb"));
  EXPECT_EQ(ini_read(path_, "User", "pass"), value);
}

TEST_F(IniFile, UnwritablePlaceGivesFalse) {
  // When the parent directories do not exist, ini_write is expected to return false.
  EXPECT_FALSE(ini_write((dir_ / "no" / "such" / "Config.ini").string(), "User", "pass", "x"));
}

// A pipe in the file's place (no writer at its other end) would hold the program at
// start-up: it reads as empty at once and is never replaced; a device is not read.
TEST_F(IniFile, APipeOrADeviceReadsEmptyAtOnceAndIsNotWritten) {
  // Puts a named pipe, with no writer, at the config path.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(ini_read(path_, "User", "username"), "");
  EXPECT_FALSE(ini_write(path_, "User", "username", "x"));
  struct stat info {};
  // stat shows the pipe still in place, not replaced by a regular file.
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // /dev/zero never reaches an end, so this read must give empty rather than keep reading.
  EXPECT_EQ(ini_read("/dev/zero", "User", "username"), "");
}

TEST_F(IniFile, TheWrittenFileIsTheUsersAlone) {
  // Under umask 022 a new file would be 0644, and the test expects 0600 anyway. After put_mode
  // widens the file to 0644, the next write must bring it back to 0600.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(ini_write(path_, "User", "username", "x"));
  put_mode(0644);
  ASSERT_TRUE(ini_write(path_, "User", "username", "y"));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ini_read(path_, "User", "username"), "y");
}

}  // namespace
}  // namespace rd
