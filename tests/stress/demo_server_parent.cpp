// A test process in miniature: starts the demo server the way the tests do
// (tests/support/child_process, --exit-with-parent), prints the server's process id
// and its output folder once the server is ready, and then waits to be killed.
//   demo_server_parent DEMO_SERVER_BIN DATA_DIR
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/child_process.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_server_parent DEMO_SERVER_BIN DATA_DIR\n");
    return 2;
  }
  // Never destroyed: this process is meant to die by SIGKILL with the server running.
  auto* server = new rd::test::ChildProcess();
  std::string error;
  if (!server->start(argv[1], {"--data-dir", argv[2], "--exit-with-parent"}, {}, {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (int i = 0; i < 3000 && server->output().find("DEMO-SERVER-READY ") == std::string::npos; ++i) {
    if (!server->running()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("SERVER-PID %d %s\n", static_cast<int>(server->pid()), server->folder().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
