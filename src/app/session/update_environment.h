// SPDX-License-Identifier: MIT
#pragma once
// What the update check, the update window and the download worker reach outside
// themselves: how the program ends (the main window's quit ends it the same way),
// where the executable lives and whether its folder can be written, how the swap
// script is started, and how long the waits last. The defaults are the program's;
// the GUI tests put in their own so that nothing ends the test process.
#include <sys/types.h>

#include <QString>
#include <functional>
#include <string>

namespace rd::app {

class UpdateWindow;

struct UpdateEnvironment {
  std::function<void()> end_program;     // end_program()
  std::function<void()> terminate_self;  // terminate_process_by_name() on the own name
  // Empty: the program's own, internet_connection_works() (update_check.h).
  std::function<bool()> connection_test;
  // Empty: the program's own, download_worker on a new thread (download_worker.h).
  std::function<void(UpdateWindow*)> start_worker;
  std::function<std::string()> directory;  // the executable's folder
  std::function<std::string()> exe_name;   // the executable's file name (UTF-8)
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

// The program's own environment (a session starts with it).
UpdateEnvironment program_update_environment();

// Ends the program when the user did not ask for it (a lost login, a login that the
// service left without its token, a declined update): never without a word. The
// user's text is kept first (`save_draft`), an information box says `why`, the text
// is kept again (a rewriting may have delivered its result while the box was up),
// and then the process ends like terminate_process_by_name on the program's own
// name: exit code 0, no clean-up. It goes through UpdateEnvironment::terminate_self,
// so tests see the end instead of undergoing it (and the call then returns).
void end_program_unasked(const UpdateEnvironment& environment, const QString& why,
                         const std::function<void()>& save_draft = {});

}  // namespace rd::app
