// SPDX-License-Identifier: MIT
#pragma once
// What the update check, the update window and the download worker reach outside
// themselves: how the program ends (the main window's quit ends it the same way),
// where the executable lives and whether its folder can be written, how the swap
// script is started, and how long the waits last. The defaults are the program's;
// the GUI tests put in their own so that nothing ends the test process.
#include <sys/types.h>

#include <functional>
#include <string>

namespace rd::app {

class UpdateWindow;

struct UpdateEnvironment {
  std::function<void()> end_program;           // end_program()
  std::function<void()> terminate_self;        // terminate_process_by_name() on the own name
  std::function<bool()> connection_test;       // internet_connection_works()
  std::function<void(UpdateWindow*)> start_worker;  // download_worker on a new thread
  std::function<std::string()> directory;      // the executable's folder
  std::function<std::string()> exe_name;       // the executable's file name (UTF-8)
  // Whether a folder can be written (the executable's: can the update replace it?).
  // Installed from a package, under /usr, it cannot: the update is then offered for
  // the package manager or the download address instead of being downloaded.
  std::function<bool(const std::string& folder)> folder_writable;
  // Starts the swap script `script` in `directory` hidden: a process id to wait
  // for, or -1.
  std::function<pid_t(const std::string& directory, const std::string& script)> start_script;
  int countdown_step_ms = 1000;
  // How long the start-up's update check may keep the user waiting before a small
  // window says "正在检查更新…".
  int checking_notice_delay_ms = 1000;
};

// The process-wide environment, holding the program's defaults until changed.
UpdateEnvironment& update_environment();
// Puts the program's defaults back.
void reset_update_environment();

}  // namespace rd::app
