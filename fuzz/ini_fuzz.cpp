// libFuzzer target for the INI reader (and writer): an arbitrary file, read for a
// section and key taken from the input, written back and read again.
// Input: file \0 section \0 key \0 value.
// Checked: a value that was written reads back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "platform/ini_file.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/rd_ini_fuzz_" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = rd_fuzz::pieces(data, size, 4);
  const std::string& path = scratch_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(parts[0].data(), 1, parts[0].size(), file);
  std::fclose(file);

  (void)rd::ini_read(path, parts[1], parts[2]);
  (void)rd::ini_read(path, "User", "username");
  if (rd::ini_write(path, parts[1], parts[2], parts[3])) {
    // Names that cannot be stored as given (brackets, '=', line breaks, blanks at
    // the ends) may legitimately not read back: only plain names are checked.
    const auto plain = [](const std::string& name) {
      if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == ';') return false;
      return name.find_first_of("[]=\r\n\t;") == std::string::npos;
    };
    // The last piece keeps any further zero bytes; a zero ends a Text value.
    const bool whole = parts[3].find('\0') == std::string::npos;
    if (whole && plain(parts[1]) && plain(parts[2]) && rd::ini_read(path, parts[1], parts[2]) != parts[3]) __builtin_trap();
  }
  return 0;
}
