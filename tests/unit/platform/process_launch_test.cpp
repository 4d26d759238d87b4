// SPDX-License-Identifier: MIT
#include "platform/process_launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace rd {
namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh scratch folder named after the process id and the test
// name, so different tests and separate runs of the binary never share files; TearDown deletes the
// folder again.
class ProcessLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rd_launch_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that had the same pid and test name,
    // so every test starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the whole file into a string. If the file cannot be opened, nothing is streamed and the
  // result is empty, which the polling loops below treat as "not written yet".
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Polls for a file that a detached process writes.
  bool wait_for_file(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    // The deadline uses the steady clock, so changes to the wall clock cannot stretch or cut the
    // wait. Checking every 10 ms, the default 10 s limit allows about 1000 checks.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(dir_ / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
};

// readlink does not add a terminating NUL, so the returned length n builds the string. A failure
// (n = -1) or an empty result gives "".
std::string link_of(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The started process is looked at from outside, through /proc, while it runs.
TEST_F(ProcessLaunch, StartsInTheFolderWithoutTerminalOrInheritedDescriptors) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // not close-on-exec: a plain exec would pass it on
  // "name0" is passed as the name the program sees for itself; the cmdline check below expects it
  // in place of "/bin/sleep".
  const pid_t pid = start_hidden("/bin/sleep", {"30", "1"}, dir_.string(), "name0");
  ::close(leaked[0]);
  ::close(leaked[1]);
  ASSERT_GT(pid, 0);
  const std::string proc = "/proc/" + std::to_string(pid);
  // The spawn returns while the kernel still sets up the new program's arguments.
  auto cmdline = [&] {
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Polls the command line up to 500 times at 2 ms intervals, about 1 s in all, until the kernel
  // has filled it in.
  for (int i = 0; i < 500 && cmdline().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  // canonical resolves any symlink in the temp path, because the kernel reports the resolved
  // working folder.
  EXPECT_EQ(link_of(proc + "/cwd"), fs::canonical(dir_).string());
  std::vector<std::string> fds;
  for (const auto& e : fs::directory_iterator(proc + "/fd")) fds.push_back(e.path().filename().string());
  std::sort(fds.begin(), fds.end());
  // Exactly three descriptors, so the pipe made above was not inherited.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
  for (const char* fd : {"/fd/0", "/fd/1", "/fd/2"}) EXPECT_EQ(link_of(proc + fd), "/dev/null") << fd;
  std::ifstream stat_in(proc + "/stat");
  std::string stat;
  std::getline(stat_in, stat);
  // The command name in the stat line sits in parentheses and may itself contain spaces or ')'.
  // Parsing therefore starts two characters after the last ')', where the state field begins; the
  // fourth field after it is the session id.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp, session;
  fields >> state >> ppid >> pgrp >> session;
  EXPECT_EQ(session, std::to_string(pid)) << "not the leader of a session of its own";
  // Each argument ends in a NUL: 6 bytes for "name0", 3 for "30" and 2 for "1" make 11. The
  // explicit length keeps the embedded NULs.
  EXPECT_EQ(cmdline(), std::string("name0\0"
                                   "30\0"
                                   "1\0",
                                   11));

  ::kill(pid, SIGKILL);
  // A process ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(wait_for_process(pid), 128 + SIGKILL);
}

// An exit code passes through unchanged, a signal gives 128 + 9, and a missing program, a missing
// working folder or an invalid pid all give -1.
TEST_F(ProcessLaunch, ReportsExitCodesSignalsAndFailures) {
  EXPECT_EQ(run_hidden_and_wait("/bin/sh", {"-c", "exit 7"}), 7);
  EXPECT_EQ(run_hidden_and_wait("/bin/sh", {"-c", "kill -9 $$"}), 128 + 9);
  EXPECT_EQ(run_hidden_and_wait((dir_ / "no-such-program").string(), {}), -1);
  EXPECT_EQ(run_hidden_and_wait("/bin/sh", {"-c", "exit 0"}, (dir_ / "no-such-folder").string()), -1);
  // A bare name is not looked up on the search path.
  EXPECT_EQ(start_hidden("sh", {"-c", "exit 0"}), -1);
  EXPECT_EQ(wait_for_process(-1), -1);
}

TEST_F(ProcessLaunch, OutlivesTheProcessThatStartedIt) {
  // The middle process starts the child and exits at once, so the child still has work to do after
  // its starter is gone.
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    // The relative "done.txt" lands in dir_ because dir_ is the working folder given to the child.
    const pid_t p = start_hidden("/bin/sh", {"-c", "sleep 0.3; echo alive > done.txt"}, dir_.string());
    ::_exit(p > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(wait_for_file("done.txt"));
  // The file can exist before echo's write reaches it, so this polls up to 1 s until the file has
  // content.
  for (int i = 0; i < 100 && read("done.txt").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read("done.txt"), "alive\n");
}

TEST_F(ProcessLaunch, EndedMeansGoneOrOnlyAnExitStatusLeft) {
  // Standard input is /dev/null, so read hits end of file and sh exits with status 1, which the
  // wait below checks.
  const pid_t p = start_hidden("/bin/sh", {"-c", "read x"});  // waits on /dev/null: ends at once
  ASSERT_GT(p, 0);
  const pid_t sleeper = start_hidden("/bin/sleep", {"30"});
  ASSERT_GT(sleeper, 0);
  // Not reaped yet: a zombie counts as ended.
  for (int i = 0; i < 500 && !process_has_ended(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_has_ended(p));
  // Reaping removes the zombie; a pid that is fully gone must still count as ended.
  EXPECT_EQ(wait_for_process(p), 1);
  EXPECT_TRUE(process_has_ended(p));
  EXPECT_FALSE(process_has_ended(sleeper));
  ::kill(sleeper, SIGKILL);
  EXPECT_EQ(wait_for_process(sleeper), 128 + SIGKILL);
}

}  // namespace
}  // namespace rd
