// SPDX-License-Identifier: MIT
#pragma once
// Starting a program hidden: without a terminal or console of its own, in a session
// of its own so that it outlives the program that started it, and waiting for it.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace rd {

// Starts the executable at `program` (a path; never looked up on the search path,
// never handed to a shell) with `args` after its name, in `working_dir` (the
// caller's directory when empty). The new process gets a session of its own, an
// empty signal mask, default signal actions, its standard streams on /dev/null and
// none of the caller's other descriptors. `argv0` is its name in its own argument
// list (the file name of `program` when empty). The process id, or -1 when the
// program could not be started.
pid_t start_hidden(const std::string& program, const std::vector<std::string>& args,
                   const std::string& working_dir = {}, std::string_view argv0 = {});

// Waits until process `pid` (a child of the caller) ends: its exit code, 128 plus
// the signal number when a signal ended it, -1 when it cannot be waited for.
int wait_for_process(pid_t pid);

// start_hidden, then wait_for_process: the exit code, or -1 when the program could
// not be started.
int run_hidden_and_wait(const std::string& program, const std::vector<std::string>& args,
                        const std::string& working_dir = {});

// True when process `pid` no longer runs: it is gone or only its exit status is
// left (a zombie).
bool process_has_ended(pid_t pid);

}  // namespace rd
