// SPDX-License-Identifier: MIT
// Without a reachable credential store the password is not remembered, and the user
// is told so once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/login/credential_store.h"
#include "app/login/login_window.h"
#include "app/ui/qt_text.h"
#include "app/login/remembered_login.h"
#include "app_test_support.h"
#include "platform/ini_file.h"
#include "web/text_helpers.h"

namespace {
// Before the QApplication exists: point the session bus at nothing.
const bool g_no_bus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rd-no-bus", 1);
  return true;
}();
}  // namespace

namespace rd::app {
namespace {

class NoCredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_store_notice();
    ASSERT_FALSE(test::credential_store_reachable());
  }
  test::IsolatedSettings settings;
  app::Session& session = settings.session;
  test::UiRecorder ui;
};

const QString kNotice = QStringLiteral("系统的密码保管服务无法使用，本次不会记住密码。");

TEST_F(NoCredentialStore, RememberingThePasswordTellsTheUserOnce) {
  write_remembered_login("acc", true, "pw", true);
  write_remembered_login("acc", true, "pw", true);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text, kNotice);
  EXPECT_EQ(ui.boxes[0].request.caption, QStringLiteral("信息："));
  const std::string path = settings.config_path().toStdString();
  EXPECT_EQ(ini_read(path, "User", "username"), shift_text_bytes("acc", kScrambleOffset, 1));
  EXPECT_EQ(ini_read(path, "User", "pass"), "");  // never in the file
  const RememberedLogin r = read_remembered_login();
  EXPECT_EQ(r.account, "acc");
  EXPECT_TRUE(r.password.isEmpty());
  EXPECT_TRUE(r.store_unavailable);
}

TEST_F(NoCredentialStore, NotRememberingThePasswordSaysNothing) {
  write_remembered_login("acc", true, "pw", false);
  EXPECT_TRUE(ui.boxes.empty());
}

// The store cannot take an older file's password: it is used, and stays in the file
// (taking it out would lose it for good), with the notice.
TEST_F(NoCredentialStore, AnOlderFilesPasswordIsUsedAndKeptUntilTheStoreCanTakeIt) {
  const std::string path = settings.config_path().toStdString();
  const Text old_value = shift_text_bytes("old pw", kScrambleOffset, 1);
  ASSERT_TRUE(ini_write(path, "User", "pass", old_value));
  LoginWindow w(session);
  w.run_creation_sequence();
  EXPECT_EQ(w.password_edit()->text(), QStringLiteral("old pw"));
  EXPECT_EQ(ini_read(path, "User", "pass"), old_value);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].request.text, kNotice);
}

}  // namespace
}  // namespace rd::app
