#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>

#include "app/remembered_login.h"

namespace rd::app {
namespace {

// Paths the fake file system lets the program write; everything else is read-only,
// as /usr/bin is for a user (tests run as root too, where chmod would not tell).
std::set<std::string> g_writable;
bool fake_writable(const std::string& path) { return g_writable.count(path) > 0; }

TEST(SettingsLocation, BesideTheExecutableWhenItsFolderTakesItElseTheUserConfigFolder) {
  QTemporaryDir exe_dir;
  const std::string exe = exe_dir.path().toStdString();
  const std::string beside = exe + "/Config.ini";
  const std::string user = "/home/u/.config/rewrite-desk/Config.ini";

  struct Case {
    const char* what;
    bool file_exists, folder_writable, file_writable;
    std::string expected;
  } cases[] = {
      {"writable folder, no file yet", false, true, false, beside},
      {"writable folder and file", true, true, true, beside},
      {"installed: read-only folder, no file", false, false, false, user},
      {"read-only folder, file writable (cannot be replaced by rename)", true, false, true, user},
      {"writable folder, read-only file", true, true, false, user},
  };
  for (const Case& c : cases) {
    std::remove(beside.c_str());
    if (c.file_exists) std::ofstream(beside) << "[User]\n";
    g_writable.clear();
    if (c.folder_writable) g_writable.insert(exe);
    if (c.file_writable) g_writable.insert(beside);
    EXPECT_EQ(choose_settings_file(exe, "/home/u/.config", fake_writable), c.expected) << c.what;
  }
}

TEST(SettingsLocation, AFolderSetForTheRunWinsUntilCleared) {
  set_settings_folder("/tmp/some-test-folder");
  EXPECT_EQ(settings_file_path(), "/tmp/some-test-folder/Config.ini");
  set_settings_folder({});
  EXPECT_NE(settings_file_path(), "/tmp/some-test-folder/Config.ini");
}

}  // namespace
}  // namespace rd::app
