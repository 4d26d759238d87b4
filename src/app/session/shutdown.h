// SPDX-License-Identifier: MIT
#pragma once
// The ways the program ends itself: the exit clean-up, end_program,
// and terminate_process_by_name (end_program_unasked: update_environment.h).
#include <QString>
#include <functional>
#include <optional>

#include "base/text.h"

namespace rd::app {

// Adds a step to the exit clean-up (steps run in the order added).
void add_exit_cleanup_step(std::function<void()> step);
// Runs the exit clean-up unless it already ran; true when this call ran it. Called
// when the message loop ends and by end_program.
bool run_exit_cleanup();
// How many times the clean-up has run in this process (0 or 1).
int exit_cleanup_runs();

// Runs the exit clean-up, then ends the process with exit code 0 at once, whatever
// windows or workers exist.
[[noreturn]] void end_program();

// Ends the first process whose executable file name equals `name` (byte for byte
// when `case_sensitive`, otherwise after lower-casing both); true when the
// termination succeeded. Without `name`, or with a name equal to the program's own
// executable file name, it ends the program's own process (never another copy of
// it), with exit code 0 and without the exit clean-up.
bool terminate_process_by_name(const std::optional<Text>& name = std::nullopt, bool case_sensitive = false);

}  // namespace rd::app
