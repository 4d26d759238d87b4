// SPDX-License-Identifier: MIT
// The small program the update tests publish as the new version: once started it
// writes, beside its own executable, the folder it was started in and its own path.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main() {
  char exe[PATH_MAX] = {};
  if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
  char cwd[PATH_MAX] = {};
  if (!::getcwd(cwd, sizeof cwd)) return 1;
  std::string dir(exe);
  dir.resize(dir.find_last_of('/'));
  const std::string marker = dir + "/update-probe-started.txt";
  const std::string partial = marker + ".part";
  std::FILE* f = std::fopen(partial.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "%s\n%s\n", cwd, exe);
  std::fclose(f);
  // Appears whole or not at all.
  return std::rename(partial.c_str(), marker.c_str()) == 0 ? 0 : 1;
}
