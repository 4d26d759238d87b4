// SPDX-License-Identifier: MIT
#pragma once
// Reading and writing one key of one section of an INI file, byte for byte.
//
// Values are handed over exactly as stored: no trimming beyond the line's own end,
// no quote handling, no code-page conversion. Writing keeps every other section,
// key, comment and the file's line-ending style; a missing file or section is
// created. Section and key names compare without regard to ASCII case, as the
// platform's INI functions do.
#include <optional>
#include <string>

#include "base/text.h"

namespace rd {

// The core, on a file's whole content held in memory.

// The value of `key` in `section` of `content`, or empty text when the section or
// the key is missing.
Text ini_read_content(std::string_view content, std::string_view section, std::string_view key);

// What `content` becomes once `key` in `section` is set to `value`; nullopt when
// the value holds CR or LF. A key that is present (the first one ini_read_content
// would find) is replaced in place; a missing key goes after the last key of the
// first such section; a missing section is added at the end.
std::optional<std::string> ini_write_content(std::string_view content, std::string_view section, std::string_view key,
                                             std::string_view value);

// The same on a file.

// The value of `key` in `section`, or empty text when the file, the section or the
// key is missing, or the path names no regular file (a pipe is never waited for). A
// value ends at the line's CR or LF.
Text ini_read(const std::string& path, std::string_view section, std::string_view key);

// Sets `key` in `section` to `value` (bytes as given). A value holding CR or LF
// cannot be stored and gives false; so does a file that cannot be written or read,
// or a path that names no regular file. The file written is readable by the user
// alone (0600).
bool ini_write(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

}  // namespace rd
