// SPDX-License-Identifier: MIT
#include "app/session/shutdown.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace rd::app {
namespace {

std::mutex g_steps_mutex;
std::vector<std::function<void()>>& steps() {
  // Never destroyed: a detached worker (the title service's first use) may still add
  // its step while the process's static objects are being destroyed.
  static auto* const list = new std::vector<std::function<void()>>;
  return *list;
}
std::atomic<bool> g_cleanup_started{false};
std::atomic<int> g_cleanup_runs{0};

}  // namespace

void add_exit_cleanup_step(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(g_steps_mutex);
  steps().push_back(std::move(step));
}

bool run_exit_cleanup() {
  if (g_cleanup_started.exchange(true)) return false;
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard<std::mutex> lock(g_steps_mutex);
    to_run = steps();
  }
  for (auto& step : to_run) step();
  g_cleanup_runs.fetch_add(1);
  return true;
}

int exit_cleanup_runs() { return g_cleanup_runs.load(); }

void end_program() {
  run_exit_cleanup();
  terminate_own_process(0);
}

bool terminate_process_by_name(const std::optional<Text>& name, bool case_sensitive) {
  const Text own = own_executable_name();
  const Text wanted = name.value_or(own);
  auto same = [case_sensitive](const Text& a, const Text& b) {
    return case_sensitive ? a == b : ascii_lower(a) == ascii_lower(b);
  };
  // The program ends itself through its own process: with several copies running,
  // the first one in the list need not be this one.
  if (same(wanted, own)) terminate_own_process(0);
  for (const ProcessEntry& entry : process_list()) {
    if (same(entry.exe_name, wanted)) return terminate_process(entry.pid);
  }
  return false;
}

}  // namespace rd::app
