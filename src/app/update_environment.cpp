// SPDX-License-Identifier: MIT
#include "app/update_environment.h"

#include <unistd.h>

#include <thread>

#include "app/app_state.h"
#include "app/download_worker.h"
#include "app/shutdown.h"
#include "app/update_check.h"
#include "app/update_window.h"
#include "platform/command_interpreter.h"
#include "platform/process.h"

namespace rd::app {
namespace {

// Each member calls the program's own function; countdown_step_ms and checking_notice_delay_ms
// keep the struct's 1000 ms defaults.
UpdateEnvironment defaults() {
  UpdateEnvironment env;
  env.end_program = [] { rd::app::end_program(); };
  env.terminate_self = [] { terminate_process_by_name(); };
  env.connection_test = [] { return internet_connection_works(); };
  // The window goes to the worker as a QPointer, so the worker sees null once the window has been
  // deleted.
  env.start_worker = [](UpdateWindow* window) {
    // Kept so that a confirmed close can stop it; never joined.
    update_state().download_thread = std::thread(download_worker, QPointer<UpdateWindow>(window));
  };
  env.directory = [] { return own_executable_dir(); };
  env.exe_name = [] { return std::string(own_executable_name()); };
  // access with W_OK returns 0 when this process may write the folder; for an ordinary user,
  // /usr/bin gives -1, so false.
  env.folder_writable = [](const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; };
  env.start_script = [](const std::string& directory, const std::string& script) {
    return start_command_interpreter(directory, script);
  };
  return env;
}

}  // namespace

UpdateEnvironment& update_environment() {
  // Built once, on the first call; every caller shares this object, so a change lasts until reset.
  static UpdateEnvironment env = defaults();
  return env;
}

// Assigns over the same object, so references already taken stay valid.
void reset_update_environment() { update_environment() = defaults(); }

}  // namespace rd::app
