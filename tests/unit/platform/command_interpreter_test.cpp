// SPDX-License-Identifier: MIT
#include "platform/command_interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/codepage.h"

namespace rd {
namespace {

namespace fs = std::filesystem;

Text script_of(std::initializer_list<const char*> lines) {
  Text out;
  for (const char* line : lines) {
    if (!out.empty()) out += "\r\n";
    out += utf8_to_gbk(line);
  }
  return out;
}

TEST(CommandInterpreterParse, ReadsTheSwapScriptForms) {
  const auto plain = parse_command_script(
      script_of({"@echo off", "Taskkill /f /im rewrite-desk", "Del rewrite-desk", "ren update.exe.tmp rewrite-desk",
                 "if EXIST rewrite-desk start rewrite-desk", "Del %0", "Exit"}));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 7u);
  EXPECT_EQ((*plain)[0].op, ScriptOp::EchoOff);
  EXPECT_EQ((*plain)[1].op, ScriptOp::KillByName);
  EXPECT_EQ((*plain)[1].name, "rewrite-desk");
  EXPECT_EQ((*plain)[2].op, ScriptOp::Delete);
  EXPECT_EQ((*plain)[3].op, ScriptOp::Rename);
  EXPECT_EQ((*plain)[3].name, "update.exe.tmp");
  EXPECT_EQ((*plain)[3].new_name, "rewrite-desk");
  EXPECT_EQ((*plain)[4].op, ScriptOp::StartIfExists);
  EXPECT_EQ((*plain)[4].new_name, "rewrite-desk");
  EXPECT_EQ((*plain)[5].op, ScriptOp::DeleteSelf);
  EXPECT_EQ((*plain)[6].op, ScriptOp::Exit);

  // Quoted names, a title before the program, other letter case, LF line ends and a
  // Chinese name in code page 936.
  const auto quoted =
      parse_command_script(utf8_to_gbk("TASKKILL /F /IM \"改写 助手(2)\"\nren update.exe.tmp \"改写 助手(2)\"\n"
                                       "IF exist \"改写 助手(2)\" START \"\" \"改写 助手(2)\"\nexit\n"));
  ASSERT_TRUE(quoted);
  ASSERT_EQ(quoted->size(), 4u);
  EXPECT_EQ((*quoted)[0].name, "改写 助手(2)");
  EXPECT_EQ((*quoted)[1].new_name, "改写 助手(2)");
  EXPECT_EQ((*quoted)[2].op, ScriptOp::StartIfExists);
  EXPECT_EQ((*quoted)[2].name, "改写 助手(2)");
  EXPECT_EQ((*quoted)[2].new_name, "改写 助手(2)");
}

TEST(CommandInterpreterParse, RefusesEverythingElse) {
  const char* refused[] = {
      "echo hello",
      "rm -rf /",
      "Del ../rewrite-desk",
      "Del /etc/passwd",
      "Del sub\\rewrite-desk",
      "Del ..",
      "Del \"\"",
      "Del a b",
      "Del a&b",     // an operator unquoted
      "Del %PATH%",  // a variable
      "Del \"unterminated",
      "Del \"a\"b",
      "ren update.exe.tmp",
      "Taskkill /im rewrite-desk",
      "Taskkill /f /im rewrite-desk /t",
      "if EXIST a start \"a\"",  // a title and no program
      "if EXIST a start",
      "if EXIST a del a",
      "start rewrite-desk",
      "Exit /b 0",
      "Del \x01name",
  };
  for (const char* line : refused) EXPECT_FALSE(parse_command_script(line)) << line;
  // One bad line refuses the whole script.
  EXPECT_FALSE(parse_command_script("@echo off\r\nDel a\r\ncall b\r\nExit"));
  // Bytes that are no code page 936 text.
  EXPECT_FALSE(parse_command_script("Del \x81\x20x"));
  // Blank lines are nothing.
  auto blank = parse_command_script("\r\n  \r\nExit\r\n");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->size(), 1u);
  EXPECT_FALSE(run_as_command_interpreter(1, nullptr));
}

class CommandInterpreterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rd_interp_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& bytes,
             fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    fs::permissions(dir_ / name, perms);
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A copy of the tests' idle program under `name` in `folder` (the script's folder
  // when empty), running: a stand-in for the old program. With `user` (not 0) it
  // runs as that user.
  pid_t start_dummy(const std::string& name, const fs::path& folder = {}, uid_t user = 0) {
    const fs::path dir = folder.empty() ? dir_ : folder;
    if (!fs::exists(dir / name)) fs::copy_file(RD_IDLE_PROGRAM, dir / name);
    const std::string path = (dir / name).string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(126);
      ::execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children_.push_back(pid);
    // Wait until the exec has happened and the process carries the name.
    for (int i = 0; i < 500; ++i) {
      char buf[4096];
      const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
      if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == path) break;
      // Another user's process: its link cannot be read, its command line can.
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string argv0;
      if (user != 0 && std::getline(cmdline, argv0, '\0') && argv0 == path) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }
  static bool still_runs(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  bool wait_for_file(const std::string& name) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(dir_ / name) && !read(name).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(CommandInterpreterRun, SwapsTheExecutableAndStartsTheNewOne) {
  const std::string name = "rd-dummy-app-" + std::to_string(::getpid());
  const pid_t first = start_dummy(name);
  const pid_t second = start_dummy(name);
  const pid_t bystander = start_dummy("rd-other-app-" + std::to_string(::getpid()));
  // The new version: writes the folder it was started in.
  const std::string new_version = "#!/bin/sh\npwd > started.txt\n";
  write("update.exe.tmp", new_version, fs::perms::owner_all);
  write("update1.bat", script_of({"@echo off", ("Taskkill /f /im " + name).c_str(), ("Del " + name).c_str(),
                                  ("ren update.exe.tmp " + name).c_str(),
                                  ("if EXIST " + name + " start " + name).c_str(), "Del %0", "Exit"}));

  EXPECT_EQ(run_command_script(dir_.string(), "update1.bat"), 0);

  for (pid_t p : {first, second}) {
    int status = 0;
    ASSERT_EQ(::waitpid(p, &status, WNOHANG), p) << "still running";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  EXPECT_EQ(::waitpid(bystander, nullptr, WNOHANG), 0) << "a process of another name was ended";
  EXPECT_EQ(read(name), new_version);
  EXPECT_FALSE(fs::exists(dir_ / "update.exe.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "update1.bat"));
  ASSERT_TRUE(wait_for_file("started.txt"));
  EXPECT_EQ(read("started.txt"), fs::canonical(dir_).string() + "\n");
}

// Two copies of one program under the same file name in two folders: the swap in
// one folder ends only the copy whose file it replaces, never the other folder's
// copy that someone else is using (nor another user's process of that very file).
TEST_F(CommandInterpreterRun, KillEndsOnlyTheCopyWhoseFileIsReplaced) {
  const std::string name = "rd-twin-app-" + std::to_string(::getpid());
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  const pid_t replaced = start_dummy(name);
  const pid_t other_folder = start_dummy(name, elsewhere);
  // As root the test also runs the replaced file as another user (nobody).
  const bool as_root = ::geteuid() == 0;
  if (as_root) fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const pid_t other_user = as_root ? start_dummy(name, {}, 65534) : -1;
  write("update.exe.tmp", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  write("update1.bat", script_of({"@echo off", ("Taskkill /f /im " + name).c_str(), ("Del " + name).c_str(),
                                  ("ren update.exe.tmp " + name).c_str(), "Del %0", "Exit"}));

  EXPECT_EQ(run_command_script(dir_.string(), "update1.bat"), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(replaced, &status, WNOHANG), replaced) << "the replaced program still runs";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(still_runs(other_folder)) << "the copy in the other folder was ended";
  if (as_root) {
    EXPECT_TRUE(still_runs(other_user)) << "another user's process was ended";
  }
  EXPECT_EQ(read(name), "#!/bin/sh\nexit 0\n");
}

TEST_F(CommandInterpreterRun, QuotedNamesWithSpacesAndOperators) {
  const std::string name = "改写 助手&(1)";
  write(name, "old");
  write("update.exe.tmp", "#!/bin/sh\necho ran > started.txt\n", fs::perms::owner_all);
  write("update1.bat",
        script_of({"@echo off", ("Taskkill /f /im \"" + name + "\"").c_str(), ("Del \"" + name + "\"").c_str(),
                   ("ren update.exe.tmp \"" + name + "\"").c_str(),
                   ("if EXIST \"" + name + "\" start \"\" \"" + name + "\"").c_str(), "Del %0", "Exit"}));
  EXPECT_EQ(run_command_script(dir_.string(), "update1.bat"), 0);
  EXPECT_EQ(read(name), "#!/bin/sh\necho ran > started.txt\n");
  EXPECT_TRUE(wait_for_file("started.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "update1.bat"));
}

TEST_F(CommandInterpreterRun, FailedCommandsDoNotStopTheRestAndRenameNeverReplaces) {
  // The old file cannot be deleted (its folder entry is held by a sub-folder of that
  // name), so the rename must leave both alone and the start finds the old one.
  fs::create_directories(dir_ / "app" / "keep");
  write("update.exe.tmp", "new");
  write("update1.bat",
        script_of({"Del app", "ren update.exe.tmp app", "Del missing-file", "Del %0", "Exit", "Del update.exe.tmp"}));
  EXPECT_EQ(run_command_script(dir_.string(), "update1.bat"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "app" / "keep"));
  EXPECT_EQ(read("update.exe.tmp"), "new") << "a line after Exit ran";
  EXPECT_FALSE(fs::exists(dir_ / "update1.bat"));
}

TEST_F(CommandInterpreterRun, ARefusedScriptRunsNothing) {
  write("victim", "x");
  write("update1.bat", script_of({"Del victim", "Del %0", "powershell -c whatever", "Exit"}));
  EXPECT_EQ(run_command_script(dir_.string(), "update1.bat"), -1);
  EXPECT_TRUE(fs::exists(dir_ / "victim"));
  EXPECT_TRUE(fs::exists(dir_ / "update1.bat"));
  EXPECT_EQ(run_command_script(dir_.string(), "no-such-script.bat"), -1);
  EXPECT_EQ(run_command_script(dir_.string(), "../update1.bat"), -1);
}

}  // namespace
}  // namespace rd
