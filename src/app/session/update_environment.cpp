// SPDX-License-Identifier: MIT
#include "app/session/update_environment.h"

#include <unistd.h>

#include "app/session/shutdown.h"
#include "app/ui/ui_services.h"
#include "platform/command_interpreter.h"
#include "platform/process.h"

namespace rd::app {

UpdateEnvironment program_update_environment() {
  UpdateEnvironment env;
  env.end_program = [] { rd::app::end_program(); };
  env.terminate_self = [] { terminate_process_by_name(); };
  env.directory = [] { return own_executable_dir(); };
  env.exe_name = [] { return std::string(own_executable_name()); };
  // access with W_OK checks write permission on the folder itself; a folder that does not exist
  // also gives false.
  env.folder_writable = [](const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; };
  env.start_script = [](const std::string& directory, const std::string& script) {
    return start_command_interpreter(directory, script);
  };
  return env;
}

// An empty save_draft skips both saves. With the program's environment terminate_self does not
// return; a test's hook may return, and the function then simply returns too.
void end_program_unasked(const UpdateEnvironment& environment, const QString& why,
                         const std::function<void()>& save_draft) {
  if (save_draft) save_draft();
  info_box(why);
  if (save_draft) save_draft();
  environment.terminate_self();
}

}  // namespace rd::app
