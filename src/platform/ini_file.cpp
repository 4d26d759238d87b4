// SPDX-License-Identifier: MIT
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace rd {
namespace {

enum class FileState { Missing, Read, NotAFile, Unreadable };

// A regular file's bytes. Opened without waiting, and nothing else is read: a pipe
// put where the settings file belongs would otherwise hold the program at start-up.
FileState read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? FileState::Missing : FileState::Unreadable;
  FileState state = FileState::Read;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    state = FileState::Unreadable;
  } else if (!S_ISREG(info.st_mode)) {
    state = FileState::NotAFile;
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) state = FileState::Unreadable;
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return state;
}

// Writes all of `data` to `fd`.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Line {
  std::string_view body;  // without its line ending
  std::string_view end;   // "\r\n", "\n", "\r" or "" for the last line
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t stop = text.find_first_of("\r\n", pos);
    if (stop == std::string_view::npos) {
      lines.push_back({text.substr(pos), {}});
      break;
    }
    std::size_t end_len = (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n') ? 2 : 1;
    lines.push_back({text.substr(pos, stop - pos), text.substr(stop, end_len)});
    pos = stop + end_len;
  }
  return lines;
}

// The section name of a "[name]" line, or false when the line is no header.
bool section_header(std::string_view line, std::string_view& name) {
  std::string_view s = strip_blanks(line);
  if (s.size() < 2 || s.front() != '[') return false;
  std::size_t close = s.find(']');
  if (close == std::string_view::npos) return false;
  name = strip_blanks(s.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line and the value's start, or false.
bool key_line(std::string_view line, std::string_view& key, std::size_t& value_start) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view k = strip_blanks(line.substr(0, eq));
  if (k.empty() || k.front() == ';') return false;
  key = k;
  value_start = eq + 1;
  return true;
}

// Where a write puts its line: the key line to replace, or the line after which a
// new key line goes (the section's last key line or its header).
struct Place {
  std::size_t line = 0;
  std::size_t value_start = 0;  // of the key line to replace
  bool replace = false;
  bool section_found = false;
};

Place find_place(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Place place;
  bool in_section = false, first_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (section_header(lines[i].body, name)) {
      in_section = same_name(name, section);
      // A new key goes into the first matching section only.
      first_section = in_section && !place.section_found;
      if (first_section) place = {i, 0, false, true};
      continue;
    }
    if (!in_section) continue;
    std::string_view k;
    std::size_t value_start = 0;
    if (!key_line(lines[i].body, k, value_start)) continue;
    if (same_name(k, key)) return {i, value_start, true, true};
    if (first_section) place.line = i;
  }
  return place;
}

}  // namespace

Text ini_read_content(std::string_view content, std::string_view section, std::string_view key) {
  bool in_section = false;
  for (const Line& line : split_lines(content)) {
    std::string_view name;
    if (section_header(line.body, name)) {
      in_section = same_name(name, section);
      continue;
    }
    if (!in_section) continue;
    std::string_view k;
    std::size_t value_start = 0;
    if (key_line(line.body, k, value_start) && same_name(k, key)) return Text(line.body.substr(value_start));
  }
  return {};
}

std::optional<std::string> ini_write_content(std::string_view content, std::string_view section, std::string_view key,
                                             std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const std::vector<Line> lines = split_lines(content);
  const std::string_view eol =
      content.find("\r\n") != std::string_view::npos || content.empty() ? std::string_view("\r\n") : "\n";
  const Place place = find_place(lines, section, key);

  std::string out;
  out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (place.section_found && i == place.line) {
      // The line may be the file's last one, without a line ending; what is
      // written still ends its line, and a new key line starts one of its own.
      const std::string_view end = line.end.empty() ? eol : line.end;
      if (place.replace) {
        out += line.body.substr(0, place.value_start);
        out += value;
        out += end;
      } else {
        out += line.body;
        out += end;
        out += key;
        out += '=';
        out += value;
        out += eol;
      }
      continue;
    }
    out += line.body;
    out += line.end;
  }
  if (!place.section_found) {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += key;
    out += '=';
    out += value;
    out += eol;
  }
  return out;
}

Text ini_read(const std::string& path, std::string_view section, std::string_view key) {
  std::string content;
  if (read_whole_file(path, content) != FileState::Read) return {};
  return ini_read_content(content, section, key);
}

bool ini_write(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  std::string content;
  // A missing file starts empty; one that cannot be read is not replaced by what
  // little this write knows, nor is a pipe or a device replaced at all.
  if (const FileState state = read_whole_file(path, content); state != FileState::Read && state != FileState::Missing) {
    return false;
  }
  const std::optional<std::string> out = ini_write_content(content, section, key, value);
  if (!out) return false;

  // Write beside the file and rename, so a crash never leaves half a settings file.
  // The file is the user's alone: it names their account.
  const std::string temp = path + ".tmp";
  {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, *out);
    if (::close(fd) != 0 || !written) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace rd
