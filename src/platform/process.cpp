// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rd {
namespace {

std::string read_link(const std::string& path) {
  std::string buffer(4096, '\0');
  // readlink writes no terminating NUL and returns the byte count, so the buffer is cut to exactly
  // n bytes. An empty or unreadable link gives empty text.
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  // A replaced or deleted executable shows as "path (deleted)".
  static const std::string deleted = " (deleted)";
  if (buffer.size() > deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0)
    buffer.resize(buffer.size() - deleted.size());
  return buffer;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string first_line_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s;
  // Reads up to the first NUL. /proc/PID/cmdline separates its arguments with NULs, so this gives
  // argv[0]. comm has no NUL, so it comes back whole with its trailing newline.
  std::getline(in, s, '\0');
  return s;
}

Text exe_name_of(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string exe = read_link(dir + "/exe");
  if (!exe.empty()) return base_name(exe);
  std::string argv0 = first_line_of(dir + "/cmdline");
  if (!argv0.empty()) return base_name(argv0);
  std::string comm = first_line_of(dir + "/comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

}  // namespace

std::vector<ProcessEntry> process_list() {
  std::vector<ProcessEntry> list;
  DIR* proc = ::opendir("/proc");
  if (!proc) return list;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    // Only all-digit entries are process directories; entries such as "self" fail the digit check
    // and are skipped.
    if (*name == '\0' ||
        !std::all_of(name, name + std::char_traits<char>::length(name), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::strtol(name, nullptr, 10));
    Text exe = exe_name_of(pid);
    if (exe.empty()) continue;  // kernel threads and processes that just ended
    list.push_back({pid, std::move(exe)});
  }
  ::closedir(proc);
  // readdir returns entries in no defined order, so the list is sorted by pid to give the
  // ascending order the header promises.
  std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return list;
}

std::optional<uid_t> process_user(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // "Uid:\treal\teffective\tsaved\tfilesystem"
  while (std::getline(in, line)) {
    // Only the first number on the Uid line, the real uid, is read. If that number does not parse,
    // the result is nullopt and no later line is examined.
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream fields(line.substr(4));
    long uid = -1;
    if (fields >> uid && uid >= 0) return static_cast<uid_t>(uid);
    return std::nullopt;
  }
  return std::nullopt;
}

bool process_runs_file(pid_t pid, const std::string& path) {
  if (pid <= 0 || path.empty()) return false;
  struct stat running {};
  struct stat file {};
  // stat follows /proc/PID/exe to the file the process was started from.
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
  if (::stat(path.c_str(), &file) != 0) return false;
  // The same device and inode mean the same file, even when it is reached through another path or
  // a hard link.
  return running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

bool terminate_process(pid_t pid) {
  if (pid <= 0) return false;
  // The process's own pid goes to terminate_own_process, which flushes the streams and exits with
  // 0 and never returns, instead of sending SIGKILL to itself.
  if (pid == ::getpid()) terminate_own_process(0);
  return ::kill(pid, SIGKILL) == 0;
}

void terminate_own_process(int exit_code) {
  // fflush(nullptr) flushes every output stream, which _Exit would otherwise skip along with
  // destructors and atexit handlers.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

std::string own_executable_path() { return read_link("/proc/self/exe"); }

Text own_executable_name() { return base_name(own_executable_path()); }

std::string own_executable_dir() {
  std::string path = own_executable_path();
  std::size_t slash = path.find_last_of('/');
  // A path with no slash gives "." (this includes the empty path from an unreadable link). A file
  // directly under the root gives "/". For example, "/foo" gives "/" and "/usr/bin/foo" gives
  // "/usr/bin".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint64_t system_uptime_ms() {
  timespec ts{};
  // CLOCK_BOOTTIME also counts time spent suspended. A failure gives 0. For example, 12 s and
  // 345678901 ns give 12345 ms.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

Text ascii_lower(std::string_view text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // When is_lead_byte reports a lead byte at i and a byte follows it, i moves past the pair, so
    // a trail byte that falls in 'A'..'Z' stays unchanged. A lead byte in the last position is
    // checked like any other byte.
    if (is_lead_byte(c) && i + 1 < out.size()) {
      ++i;  // the trail byte of a double-byte character may look like a letter
      continue;
    }
    if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace rd
