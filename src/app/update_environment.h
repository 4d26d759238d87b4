#pragma once
// What the update check, the update window and the download worker reach outside
// themselves: how the program ends, where the executable lives, how the swap
// script is started, and how long a countdown step lasts. The defaults are the
// program's; the GUI tests put in their own so that nothing ends the test process.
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
  // Starts the swap script `script` in `directory` hidden: a process id to wait
  // for, or -1.
  std::function<pid_t(const std::string& directory, const std::string& script)> start_script;
  int countdown_step_ms = 1000;
};

// The process-wide environment, holding the program's defaults until changed.
UpdateEnvironment& update_environment();
// Puts the program's defaults back.
void reset_update_environment();

}  // namespace rd::app
