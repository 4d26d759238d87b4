// SPDX-License-Identifier: MIT
// demo-server: starts the local stand-ins of the three outside services, prints
// the ready line and runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "demo_server.h"
#include "parent_watch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  demo::ParseResult parsed = demo::parse_command_line(args);
  if (parsed.help) {
    std::cout << demo::help_text();
    return 0;
  }
  if (parsed.version) {
    std::cout << "demo-server " REWRITE_DESK_VERSION "\n";
    return 0;
  }
  if (!parsed.ok) {
    std::cerr << "demo-server: " << parsed.error << "\n(demo-server --help lists the options)\n";
    return 2;
  }
  // Every thread inherits this mask, so the signals wait for sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (parsed.options.exit_with_parent) demo::stop_when_input_ends();

  demo::DemoServer server(parsed.options);
  std::string error;
  if (!server.start(&error)) {
    std::cerr << "demo-server: " << error << "\n";
    return 1;
  }
  std::cout << server.ready_line() << std::endl;
  int sig = 0;
  sigwait(&signals, &sig);
  std::cerr << "demo-server: stopping\n";
  server.stop();
  return 0;
}
