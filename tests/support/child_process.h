// SPDX-License-Identifier: MIT
#pragma once
// A program started by a test (the demo server, the client, tinyproxy), with its
// standard output and error going to files of its own folder, and its standard
// input a pipe this object keeps the other end of (never inherited by other
// children): it reaches its end when this object goes, or when the test process
// dies however it dies, so a child that watches it (demo-server --exit-with-parent)
// never outlives the test.
//
// posix_spawn rather than QProcess or fork: ThreadSanitizer takes a process that
// has forked for a forked child and stops checking it (die_after_fork=0), which
// would leave every end-to-end test unwatched after its first child. Files rather
// than pipes: nobody has to keep reading for the child never to block on a full
// pipe.
#include <sys/types.h>

#include <string>
#include <vector>

namespace rd::test {

class ChildProcess {
 public:
  ChildProcess();
  // Ends a child that still runs (as stop()), closes its input and removes the
  // output folder.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (a path) with `args`. `environment` holds "NAME=value" entries;
  // empty means this process's own. `working_dir` empty keeps ours. False, with
  // `error` set, when it could not be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {}, const std::string& working_dir = {},
             std::string* error = nullptr);

  // True while it runs; collects its exit status once it has ended.
  bool running();
  // Waits up to `ms` for it to end; true when it has.
  bool wait_for_exit(int ms);
  // SIGTERM, then SIGKILL when it has not ended within `grace_ms`.
  void stop(int grace_ms = 10000);
  void kill();

  // Everything written so far to its standard output / error.
  std::string output() const;
  std::string errors() const;

  // After the end: whether a signal ended it, and its exit code (-1 after a signal).
  bool crashed() const;
  int exit_code() const;
  pid_t pid() const { return pid_; }
  // The folder of its output files (removed with this object).
  const std::string& folder() const { return folder_; }

 private:
  void close_input();

  std::string folder_;
  int input_ = -1;  // the write end of the child's standard input
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace rd::test
