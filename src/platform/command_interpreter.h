// SPDX-License-Identifier: MIT
#pragma once
// The command interpreter that runs the update's swap script. It understands only
// the handful of commands such a script holds and nothing else; it is no shell and
// never hands anything to one:
//
//   @echo off
//   Taskkill /f /im NAME          end this user's processes that run the file NAME of
//                                 the script's folder (not other files of that name)
//   Del NAME                      delete a file
//   Del %0                        delete the script itself
//   ren OLD NEW                   rename a file (not over an existing one)
//   if EXIST NAME start NAME      start a program from the script's folder, detached
//   if EXIST NAME start "" NAME   (the first quoted argument of start is a title)
//   Exit                          stop
//
// Keywords and switches are matched without regard to case. A name is one word or
// one double-quoted stretch (the quotes are not part of it) and must be a bare file
// name: no directory part, no "." or "..", no wildcards expanded. The script is
// code page 936 text with CR LF (or LF) line ends; names are turned into the file
// system's UTF-8. A script that holds anything else is refused as a whole before
// any of it runs.
//
// The interpreter runs as a process of its own (this program started in interpreter
// mode), so that it lives on when the program that started it is ended by the
// script's own Taskkill line.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace rd {

enum class ScriptOp { EchoOff, KillByName, Delete, DeleteSelf, Rename, StartIfExists, Exit };

struct ScriptCommand {
  ScriptOp op = ScriptOp::Exit;
  std::string name;      // UTF-8 file name: the process, file or program concerned
  std::string new_name;  // Rename: the new name; StartIfExists: the program started
};

// The commands of `script` (code page 936 bytes) in order, or nullopt when any
// non-empty line is not one of the forms above.
std::optional<std::vector<ScriptCommand>> parse_command_script(std::string_view script);

// Reads script `script_name` (a bare file name) in `directory`, checks all of it,
// then runs its commands there in order. A command that fails (a file that is not
// there, a name already taken) does not stop the ones after it. 0 when the script
// ran to its Exit or its end; -1 when it could not be read or was refused, in which
// case nothing ran.
int run_command_script(const std::string& directory, const std::string& script_name);

// The argument that starts this program as the command interpreter.
inline constexpr char kCommandInterpreterFlag[] = "--rd-command-interpreter";

// Called first thing by the program's entry: when the arguments are
// "kCommandInterpreterFlag SCRIPT", runs SCRIPT (a bare name in the current
// directory) and gives the exit code to end with; otherwise nullopt and the
// program starts as usual.
std::optional<int> run_as_command_interpreter(int argc, char** argv);

// Starts the command interpreter on `script_name` in `directory`, hidden and
// detached: its process id, or -1 when it could not be started.
pid_t start_command_interpreter(const std::string& directory, const std::string& script_name);
// The same, then waits until it ends: its exit code, or -1.
int run_script_hidden_and_wait(const std::string& directory, const std::string& script_name);

}  // namespace rd
