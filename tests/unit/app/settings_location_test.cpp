// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <vector>

#include "app/login/remembered_login.h"
#include "app/ui/ui_services.h"
#include "platform/ini_file.h"
#include "web/text_helpers.h"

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

bool real_exists(const std::string& path) { return std::ifstream(path).good(); }

// Where the account is read from: the file beside the program whenever it exists,
// also when it (or its folder) cannot be written; the user's file first once the
// program has had to write there.
TEST(SettingsLocation, TheFileBesideTheProgramIsReadUntilTheUsersFileExists) {
  QTemporaryDir exe_dir, config_dir;
  const std::string exe = exe_dir.path().toStdString();
  const std::string beside = exe + "/Config.ini";
  const std::string config = config_dir.path().toStdString();
  const std::string user = config + "/rewrite-desk/Config.ini";
  struct Case {
    const char* what;
    bool beside_exists, folder_writable, file_writable, user_exists;
    std::string expected;
  } cases[] = {
      {"writable folder and file", true, true, true, false, beside},
      {"read-only folder, file beside", true, false, false, false, beside},
      {"read-only file in a writable folder", true, true, false, false, beside},
      {"read-only folder, the user's file written before", true, false, false, true, user},
      {"read-only file, the user's file written before", true, true, false, true, user},
      {"installed: nothing beside, the user's file", false, false, false, true, user},
      {"nothing anywhere yet, writable folder", false, true, false, false, beside},
  };
  for (const Case& c : cases) {
    std::remove(beside.c_str());
    std::remove(user.c_str());
    if (c.beside_exists) std::ofstream(beside) << "[User]\n";
    if (c.user_exists) {
      QDir().mkpath(QString::fromStdString(config + "/rewrite-desk"));
      std::ofstream(user) << "[User]\n";
    }
    g_writable.clear();
    if (c.folder_writable) g_writable.insert(exe);
    if (c.file_writable) g_writable.insert(beside);
    EXPECT_EQ(choose_settings_read_file(exe, config, fake_writable, real_exists), c.expected) << c.what;
  }
}

// A stand-in credential store: what it was given, and whether it takes it.
StoreResult g_store_answer = StoreResult::Ok;
std::vector<QString> g_stored;
StoreResult stand_in_read(QString& password) {
  password = g_stored.empty() ? QString() : g_stored.back();
  return g_store_answer == StoreResult::Ok && g_stored.empty() ? StoreResult::NotFound : g_store_answer;
}
StoreResult stand_in_write(const QString& password) {
  if (g_store_answer == StoreResult::Ok) g_stored.push_back(password);
  return g_store_answer;
}

// An older file's password is taken out of the file only once the store has it:
// while the store cannot take it, it stays (and is still used), so it is never lost.
TEST(RememberedPassword, AnOlderFilesPasswordLeavesTheFileOnlyOnceStored) {
  QTemporaryDir dir;
  set_settings_folder(dir.path().toStdString());
  const std::string path = dir.path().toStdString() + "/Config.ini";
  const Text old_value = shift_text_bytes("old pw", kScrambleOffset, 1);
  const PasswordStore store{stand_in_read, stand_in_write};
  set_message_box_handler([](const BoxRequest&) { return BoxAnswer::Ok; });
  for (const StoreResult answer : {StoreResult::Unavailable, StoreResult::Ok}) {
    SCOPED_TRACE(answer == StoreResult::Ok ? "store takes it" : "store unavailable");
    g_store_answer = answer;
    g_stored.clear();
    ASSERT_TRUE(ini_write(path, "User", "pass", old_value));
    const RememberedLogin first = read_remembered_login(store);
    EXPECT_EQ(first.password, QStringLiteral("old pw"));
    EXPECT_EQ(first.store_unavailable, answer != StoreResult::Ok);
    if (answer == StoreResult::Ok) {
      EXPECT_EQ(g_stored, std::vector<QString>{QStringLiteral("old pw")});
      EXPECT_EQ(ini_read(path, "User", "pass"), "");
    } else {
      EXPECT_EQ(ini_read(path, "User", "pass"), old_value);
      // The next start still has it; so has a login that keeps it remembered.
      EXPECT_EQ(read_remembered_login(store).password, QStringLiteral("old pw"));
      write_remembered_login("acc", true, QStringLiteral("old pw"), true, store);
      EXPECT_EQ(ini_read(path, "User", "pass"), old_value);
      // Another password typed: the old one is of no use and goes.
      write_remembered_login("acc", true, QStringLiteral("new pw"), true, store);
      EXPECT_EQ(ini_read(path, "User", "pass"), "");
    }
  }
  set_settings_folder({});
  set_message_box_handler({});
}

// A settings file that cannot be written (its folder is gone, or it is a folder):
// the user is told once that the login will not be remembered.
TEST(RememberedPassword, ASettingsFileThatCannotBeWrittenIsSaidOnce) {
  QTemporaryDir dir;
  std::vector<QString> boxes;
  set_message_box_handler([&boxes](const BoxRequest& r) {
    boxes.push_back(r.text);
    return BoxAnswer::Ok;
  });
  g_store_answer = StoreResult::Ok;
  const PasswordStore store{stand_in_read, stand_in_write};
  const std::string folder_file = dir.path().toStdString() + "/folder";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder_file + "/Config.ini")));
  for (const std::string& folder : {dir.path().toStdString() + "/no-such-folder", folder_file}) {
    SCOPED_TRACE(folder);
    reset_settings_notice();
    boxes.clear();
    set_settings_folder(folder);
    write_remembered_login("acc", true, QStringLiteral("pw"), true, store);
    write_remembered_login("acc", true, QStringLiteral("pw"), true, store);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("设置文件“") + QString::fromStdString(folder) +
                            QStringLiteral("/Config.ini”无法写入，本次不会记住账号和密码。"));
    // Not remembering anything says nothing.
    reset_settings_notice();
    write_remembered_login("acc", false, QString(), false, store);
    EXPECT_EQ(boxes.size(), 1u);
  }
  reset_settings_notice();
  set_settings_folder({});
  set_message_box_handler({});
}

TEST(SettingsLocation, AFolderSetForTheRunWinsUntilCleared) {
  set_settings_folder("/tmp/some-test-folder");
  EXPECT_EQ(settings_file_path(), "/tmp/some-test-folder/Config.ini");
  set_settings_folder({});
  EXPECT_NE(settings_file_path(), "/tmp/some-test-folder/Config.ini");
}

}  // namespace
}  // namespace rd::app
