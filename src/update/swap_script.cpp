// SPDX-License-Identifier: MIT
#include "update/swap_script.h"

#include <fstream>
#include <string_view>

#include "platform/codepage.h"

namespace rd {

Text script_name_argument(const Text& name) {
  // Checked over whole characters: the second byte of a code page 936 character may
  // equal one of these.
  bool quote = false;
  for (std::size_t i = 0; i < name.size(); i += char_length(name, i)) {
    const char c = name[i];
    if (std::string_view(" &^|<>()%!\"").find(c) != std::string_view::npos) quote = true;
  }
  return quote ? "\"" + name + "\"" : name;
}

std::optional<Text> swap_script_text(const std::string& exe_name) {
  if (exe_name.empty()) return std::nullopt;
  for (unsigned char c : exe_name) {
    if (c < 0x20 || c == 0x7f || c == '"') return std::nullopt;
  }
  const Text name = utf8_to_gbk(exe_name);
  if (gbk_to_utf8(name) != exe_name) return std::nullopt;  // not expressible in code page 936
  const Text arg = script_name_argument(name);
  // start takes a first quoted argument as the window title, so a quoted program
  // name needs an empty title before it.
  const Text start = arg == name ? arg : "\"\" " + arg;
  return "@echo off\r\n"
         "Taskkill /f /im " +
         arg + "\r\n" + "Del " + arg + "\r\n" + "ren update.exe.tmp " + arg + "\r\n" + "if EXIST " + arg + " start " +
         start + "\r\n" +
         "Del %0\r\n"
         "Exit";
}

bool write_swap_script(const std::string& directory, const std::string& exe_name) {
  const auto script = swap_script_text(exe_name);
  if (!script) return false;
  std::ofstream out(directory + "/" + kSwapScriptName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(script->data(), static_cast<std::streamsize>(script->size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace rd
