// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace rd {
namespace {

// Starts a copy of /bin/sleep under a name of our own, so the list can be searched
// for it without touching anything else on the machine.
pid_t start_sleeper(const std::string& exe_path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(exe_path.c_str(), exe_path.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST(Process, ListFindsOwnAndChildExecutableNames) {
  const auto dir = std::filesystem::temp_directory_path() / ("rd_proc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = "RdSleeper" + std::to_string(::getpid());
  std::filesystem::copy_file("/bin/sleep", dir / name, std::filesystem::copy_options::overwrite_existing);
  pid_t child = start_sleeper((dir / name).string());
  ASSERT_GT(child, 0);
  // exec may not have happened yet: wait until the child shows its new name.
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    auto list = process_list();
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
    seen = std::any_of(list.begin(), list.end(),
                       [&](const ProcessEntry& e) { return e.pid == child && e.exe_name == name; });
    if (!seen) ::usleep(10000);
  }
  EXPECT_TRUE(seen);
  auto list = process_list();
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const ProcessEntry& e) {
    return e.pid == ::getpid() && e.exe_name == own_executable_name();
  }));

  EXPECT_TRUE(terminate_process(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::filesystem::remove_all(dir);
}

TEST(Process, OwnExecutableFacts) {
  EXPECT_EQ(own_executable_name(), "unit_platform");
  EXPECT_EQ(own_executable_dir() + "/" + own_executable_name(), own_executable_path());
  EXPECT_TRUE(std::filesystem::is_directory(own_executable_dir()));
  EXPECT_GT(system_uptime_ms(), 0u);
}

// A process runs a file only when it is that very file: a copy with the same name
// and bytes in another folder is another file.
TEST(Process, RunsFileComparesTheFileNotItsName) {
  const auto dir = std::filesystem::temp_directory_path() / ("rd_proc_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto copy = dir / own_executable_name();
  std::filesystem::copy_file(own_executable_path(), copy, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(process_runs_file(::getpid(), own_executable_path()));
  EXPECT_FALSE(process_runs_file(::getpid(), copy.string()));
  EXPECT_FALSE(process_runs_file(::getpid(), (dir / "missing").string()));
  EXPECT_FALSE(process_runs_file(0, own_executable_path()));
  EXPECT_EQ(process_user(::getpid()), ::getuid());
  EXPECT_EQ(process_user(0), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(Process, TerminatingNothingFails) {
  EXPECT_FALSE(terminate_process(0));
  EXPECT_FALSE(terminate_process(-1));
}

TEST(Process, AsciiLowerLeavesDoubleByteCharactersAlone) {
  EXPECT_EQ(ascii_lower("Rewrite-DESK.Exe"), "rewrite-desk.exe");
  // 0xB0 0x41 is one character of code page 936 whose trail byte is an 'A'.
  EXPECT_EQ(ascii_lower("\xB0\x41Z"), "\xB0\x41z");
}

}  // namespace
}  // namespace rd
