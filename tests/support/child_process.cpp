// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Used by start() when the caller passes no environment, so the child inherits this process's own
// variables.
extern char** environ;

namespace rd::test {
namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, because the
// stream then gives nothing to copy.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the argv/envp shape that posix_spawn needs: pointers into `strings`, ended by nullptr.
// The pointers stay valid only while `strings` lives unchanged, so start() keeps its own string
// copies alive across the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

// mkdtemp replaces the trailing X's in place and creates a uniquely named folder. When it fails,
// folder_ stays empty and start() refuses to run.
ChildProcess::ChildProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rd-child-XXXXXX").string();
  if (::mkdtemp(pattern.data())) folder_ = pattern;
}

// The child is signalled and reaped first, then the write end of its input goes, and only then is
// the folder with its output removed. Removal errors are swallowed through ec.
ChildProcess::~ChildProcess() {
  stop();
  close_input();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& working_dir,
                         std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = program + ": " + why;
    return false;
  };
  // pid_ stays set after the child ends, so a second start() on the same object fails even then.
  if (pid_ > 0) return fail("already started");
  if (folder_.empty()) return fail("no folder for its output");

  // Both ends close on exec: no other child started meanwhile holds the write end,
  // and the dup2 below gives this child its read end without the flag.
  int input[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return fail(std::string("no pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = folder_ + "/stdout";
  const std::string err = folder_ + "/stderr";
  // The child reads the pipe's read end as its standard input. Its output and error files are
  // created owner-only and truncated, so output() and errors() show this run only.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Only applied when a directory is given; otherwise the child keeps this process's current
  // directory.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  // The child starts with no blocked signals and default handlers for the ones the
  // tests send or that a test framework may have changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the program path itself, followed by args.
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = environment;
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, which is why fail() formats rc.
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environment.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  if (rc != 0) {
    ::close(input[1]);
    return fail(std::strerror(rc));
  }
  // Drops any earlier write end before storing the new one.
  close_input();
  input_ = input[1];
  pid_ = pid;
  ended_ = false;
  status_ = 0;
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // WNOHANG makes this a poll: 0 means the child still runs. ECHILD means there is no child left
  // to reap. That case counts as ended with status 0, so exit_code() then reads 0 and crashed()
  // reads false.
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_ || (got < 0 && errno == ECHILD)) {
    ended_ = true;
    status_ = got == pid_ ? status : 0;
  }
  return !ended_;
}

bool ChildProcess::wait_for_exit(int ms) {
  // Polls running() every 10 ms, and the call that sees the end also reaps the child. With ms of 0
  // or less, a child still running makes this return false on the first pass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::stop(int grace_ms) {
  // After the reap, running() is false, so stop() and kill() do nothing. With the default grace, a
  // child that ignores SIGTERM gets SIGKILL after 10 s.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (!wait_for_exit(grace_ms)) kill();
}

void ChildProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  // The result is ignored: a child not reaped within 5 s still shows as running.
  wait_for_exit(5000);
}

void ChildProcess::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::string ChildProcess::output() const { return read_file(folder_ + "/stdout"); }
std::string ChildProcess::errors() const { return read_file(folder_ + "/stderr"); }

// Both read status_ from the last reap. Before that, ended_ is false, so crashed() is false and
// exit_code() is -1.
bool ChildProcess::crashed() const { return ended_ && WIFSIGNALED(status_); }
int ChildProcess::exit_code() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

}  // namespace rd::test
