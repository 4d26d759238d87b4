// SPDX-License-Identifier: MIT
#pragma once
// A real tinyproxy for proxy tests, on a free port of 127.0.0.1, started in the
// foreground (`tinyproxy -d -c FILE`) and stopped when the object goes. With a user
// name it demands Basic proxy credentials (407 without them).
#include <string>

#include "support/child_process.h"

namespace rd::test {

class Tinyproxy {
 public:
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";
  // False when the program is not installed (tests skip then).
  static bool installed();

  explicit Tinyproxy(const std::string& user = {}, const std::string& password = {});
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // True once it accepts connections.
  bool running() const { return running_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", as a proxy setting.
  std::string address() const;

 private:
  std::string folder_;
  ChildProcess proxy_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace rd::test
