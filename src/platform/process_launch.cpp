// SPDX-License-Identifier: MIT
#include "platform/process_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

extern char** environ;

namespace rd {
namespace {

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// posix_spawn's two attribute objects, released however the start ends.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

pid_t start_hidden(const std::string& program, const std::vector<std::string>& args, const std::string& working_dir,
                   std::string_view argv0) {
  if (program.empty()) return -1;
  SpawnSetup s;
  if (!s.actions_ok || !s.attr_ok) return -1;

  // No terminal: the standard streams go nowhere, and nothing else the caller holds
  // open (sockets, pipes a test reads to their end) leaks into the new process.
  int rc = 0;
  rc |= posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  rc |= posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  rc |= posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  rc |= posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!working_dir.empty()) rc |= posix_spawn_file_actions_addchdir_np(&s.actions, working_dir.c_str());

  // A session of its own: no hang-up reaches it when the caller's terminal or the
  // caller itself goes away. Signal state starts clean whatever the caller blocked
  // or ignored.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  rc |= posix_spawnattr_setsigmask(&s.attr, &empty_mask);
  rc |= posix_spawnattr_setsigdefault(&s.attr, &defaults);
  rc |= posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return -1;

  std::vector<std::string> arg_strings;
  arg_strings.reserve(args.size() + 1);
  arg_strings.push_back(argv0.empty() ? file_name_of(program) : std::string(argv0));
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arg_strings.size() + 1);
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ) != 0) return -1;
  return pid;
}

int wait_for_process(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run_hidden_and_wait(const std::string& program, const std::vector<std::string>& args,
                        const std::string& working_dir) {
  const pid_t pid = start_hidden(program, args, working_dir);
  if (pid < 0) return -1;
  return wait_for_process(pid);
}

bool process_has_ended(pid_t pid) {
  if (pid <= 0) return true;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // "pid (name) S ...": the state follows the last ")" (the name may hold one).
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace rd
