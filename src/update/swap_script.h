// SPDX-License-Identifier: MIT
#pragma once
// The swap script that replaces the program's executable by the downloaded one and
// starts the new version.
#include <optional>
#include <string>

#include "base/text.h"

namespace rd {

inline constexpr char kSwapScriptName[] = "update1.bat";
inline constexpr char kDownloadFileName[] = "update.exe.tmp";

// NAME as the script's commands write it: in double quotes when it holds a space or
// one of & ^ | < > ( ) % ! ", otherwise as it is.
Text script_name_argument(const Text& name);

// The script's bytes (code page 936, CR LF between lines, none after the last) for
// the executable file name `exe_name` (UTF-8, as the file system gives it). None
// when the name cannot be written in a script: a double quote or a control
// character in it, or a character that code page 936 lacks.
std::optional<Text> swap_script_text(const std::string& exe_name);

// Writes the script as kSwapScriptName in `directory`, replacing any earlier one.
bool write_swap_script(const std::string& directory, const std::string& exe_name);

}  // namespace rd
