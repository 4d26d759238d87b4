// SPDX-License-Identifier: MIT
#include "platform/command_interpreter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/process.h"
#include "platform/process_launch.h"

namespace rd {
namespace {

struct Token {
  std::string text;  // code page 936, without the quotes
  bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits one line into words and double-quoted stretches. Space, tab and the quote
// are single-byte characters that never occur as the second byte of a code page
// 936 character, so the split can go byte by byte.
std::optional<std::vector<Token>> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_blank(line[i])) {
      ++i;
      continue;
    }
    Token t;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      t.text = std::string(line.substr(i + 1, close - i - 1));
      t.quoted = true;
      i = close + 1;
      if (i < line.size() && !is_blank(line[i])) return std::nullopt;  // "a"b is not a name we write
    } else {
      std::size_t end = i;
      while (end < line.size() && !is_blank(line[end])) {
        if (line[end] == '"') return std::nullopt;
        ++end;
      }
      t.text = std::string(line.substr(i, end - i));
      i = end;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

bool keyword(const Token& t, std::string_view word) { return !t.quoted && ascii_lower(t.text) == word; }

// The UTF-8 file name a token stands for, or nullopt when it is not a bare file name
// that the script may name. Characters the command line would read as operators or
// variables must come quoted.
std::optional<std::string> file_name(const Token& t) {
  if (t.text.empty()) return std::nullopt;
  const std::string utf8 = gbk_to_utf8(t.text);
  if (utf8_to_gbk(utf8) != t.text) return std::nullopt;  // bytes that are no code page 936 text
  if (utf8 == "." || utf8 == "..") return std::nullopt;
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == '/' || c == '\\') return std::nullopt;
    if (!t.quoted && std::string_view("&^|<>()%!").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
  }
  return utf8;
}

std::optional<ScriptCommand> parse_line(const std::vector<Token>& w) {
  ScriptCommand cmd;
  const std::size_t n = w.size();
  if (n == 2 && keyword(w[0], "@echo") && keyword(w[1], "off")) {
    cmd.op = ScriptOp::EchoOff;
    return cmd;
  }
  if (n == 1 && keyword(w[0], "exit")) {
    cmd.op = ScriptOp::Exit;
    return cmd;
  }
  if (n == 4 && keyword(w[0], "taskkill") && keyword(w[1], "/f") && keyword(w[2], "/im")) {
    auto name = file_name(w[3]);
    if (!name) return std::nullopt;
    cmd.op = ScriptOp::KillByName;
    cmd.name = *name;
    return cmd;
  }
  if (n == 2 && keyword(w[0], "del")) {
    if (!w[1].quoted && w[1].text == "%0") {
      cmd.op = ScriptOp::DeleteSelf;
      return cmd;
    }
    auto name = file_name(w[1]);
    if (!name) return std::nullopt;
    cmd.op = ScriptOp::Delete;
    cmd.name = *name;
    return cmd;
  }
  if (n == 3 && keyword(w[0], "ren")) {
    auto from = file_name(w[1]);
    auto to = file_name(w[2]);
    if (!from || !to) return std::nullopt;
    cmd.op = ScriptOp::Rename;
    cmd.name = *from;
    cmd.new_name = *to;
    return cmd;
  }
  if ((n == 5 || n == 6) && keyword(w[0], "if") && keyword(w[1], "exist") && keyword(w[3], "start")) {
    auto name = file_name(w[2]);
    // start takes a first quoted argument as the window title; a lone quoted
    // argument would be a title without a program.
    const Token* program = nullptr;
    if (n == 5 && !w[4].quoted) program = &w[4];
    if (n == 6 && w[4].quoted) program = &w[5];
    if (!name || !program) return std::nullopt;
    auto started = file_name(*program);
    if (!started) return std::nullopt;
    cmd.op = ScriptOp::StartIfExists;
    cmd.name = *name;
    cmd.new_name = *started;
    return cmd;
  }
  return std::nullopt;
}

std::string in_dir(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Ends the program that the script replaces: every process of this user that runs
// the very file `name` in the script's folder, except the interpreter itself, and
// waits a little for them to be gone so that the file is free. The name alone
// proves nothing: a copy of the program in another folder, or another user's
// process of the same name, has nothing to do with this swap and is left alone.
void kill_program_of_file(const std::string& directory, const std::string& name) {
  const std::string path = in_dir(directory, name);
  const Text wanted = ascii_lower(name);
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  std::vector<pid_t> killed;
  for (const ProcessEntry& e : process_list()) {
    if (e.pid == self || ascii_lower(e.exe_name) != wanted) continue;
    if (process_user(e.pid) != user || !process_runs_file(e.pid, path)) continue;
    if (terminate_process(e.pid)) killed.push_back(e.pid);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < limit &&
         !std::all_of(killed.begin(), killed.end(), [](pid_t p) { return process_has_ended(p); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: check, then rename.
  if (exists(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<std::vector<ScriptCommand>> parse_command_script(std::string_view script) {
  std::vector<ScriptCommand> commands;
  std::size_t start = 0;
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tokens = tokenize(line);
    if (!tokens) return std::nullopt;
    if (!tokens->empty()) {
      auto cmd = parse_line(*tokens);
      if (!cmd) return std::nullopt;
      commands.push_back(std::move(*cmd));
    }
    start = end + 1;
  }
  return commands;
}

int run_command_script(const std::string& directory, const std::string& script_name) {
  if (script_name.empty() || script_name.find('/') != std::string::npos) return -1;
  const std::string script_path = in_dir(directory, script_name);
  // A swap script is a few hundred bytes; anything far larger is not one.
  constexpr std::streamsize kMaxScript = 64 * 1024;
  std::ifstream in(script_path, std::ios::binary);
  if (!in) return -1;
  std::string script(static_cast<std::size_t>(kMaxScript) + 1, '\0');
  in.read(script.data(), kMaxScript + 1);
  if (in.bad() || in.gcount() > kMaxScript) return -1;
  script.resize(static_cast<std::size_t>(in.gcount()));
  in.close();

  const auto commands = parse_command_script(script);
  if (!commands) return -1;
  for (const ScriptCommand& cmd : *commands) {
    switch (cmd.op) {
      case ScriptOp::EchoOff:
        break;
      case ScriptOp::KillByName:
        kill_program_of_file(directory, cmd.name);
        break;
      case ScriptOp::Delete:
        ::unlink(in_dir(directory, cmd.name).c_str());
        break;
      case ScriptOp::DeleteSelf:
        ::unlink(script_path.c_str());
        break;
      case ScriptOp::Rename:
        rename_no_replace(in_dir(directory, cmd.name), in_dir(directory, cmd.new_name));
        break;
      case ScriptOp::StartIfExists:
        if (exists(in_dir(directory, cmd.name))) {
          const pid_t pid =
              start_hidden(in_dir(directory, cmd.new_name), {}, directory.empty() ? "." : directory, cmd.new_name);
          (void)pid;  // detached: the started program lives on without us
        }
        break;
      case ScriptOp::Exit:
        return 0;
    }
  }
  return 0;
}

std::optional<int> run_as_command_interpreter(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kCommandInterpreterFlag) return std::nullopt;
  if (argc != 3) return 1;
  const int rc = run_command_script(".", argv[2]);
  return rc == 0 ? 0 : 1;
}

pid_t start_command_interpreter(const std::string& directory, const std::string& script_name) {
  // This very program in interpreter mode: nothing else has to be shipped or found.
  return start_hidden(own_executable_path(), {kCommandInterpreterFlag, script_name}, directory, own_executable_name());
}

int run_script_hidden_and_wait(const std::string& directory, const std::string& script_name) {
  const pid_t pid = start_command_interpreter(directory, script_name);
  if (pid < 0) return -1;
  return wait_for_process(pid);
}

}  // namespace rd
