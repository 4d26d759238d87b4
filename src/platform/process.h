// SPDX-License-Identifier: MIT
#pragma once
// The process list, process termination and facts about the running program.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace rd {

struct ProcessEntry {
  pid_t pid = 0;
  Text exe_name;  // executable file name only, no directory
};

// A snapshot of the system's processes in ascending process-id order. The
// executable name comes from /proc/PID/exe; for processes whose link cannot be read
// (other users' processes) from the first word of their command line, else from
// their short name.
std::vector<ProcessEntry> process_list();

// The real user id of process `pid`, or nullopt when it cannot be read (the process
// is gone).
std::optional<uid_t> process_user(pid_t pid);

// Whether process `pid` runs the executable file at `path`: the very file (the same
// device and inode), not merely one of the same name. False when either cannot be
// looked at (another user's process, unless the caller is root).
bool process_runs_file(pid_t pid, const std::string& path);

// Ends process `pid` at once (it cannot catch or refuse it). True on success.
bool terminate_process(pid_t pid);

// Ends the calling process at once with `exit_code`, running no clean-up of any kind
// (no destructors, no exit handlers); standard streams are flushed first.
[[noreturn]] void terminate_own_process(int exit_code);

// Full path, file name and directory (no trailing slash) of the running executable.
std::string own_executable_path();
Text own_executable_name();
std::string own_executable_dir();

// Milliseconds since the system started.
std::uint64_t system_uptime_ms();

// Lower-cases ASCII letters; other bytes (and both bytes of a code page 936
// character) stay as they are.
Text ascii_lower(std::string_view text);

}  // namespace rd
