// SPDX-License-Identifier: MIT
#include "support/tinyproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_server.h"

namespace rd::test {
namespace {

// One connect attempt to the loopback port; success means something listens there.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool Tinyproxy::installed() { return ::access(kProgram, X_OK) == 0; }

// Each early return leaves running_ false; folder_ is set as soon as the folder exists, so the
// destructor removes it.
Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
  if (!installed()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "rd-tinyproxy-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  folder_ = pattern;
  port_ = free_port();
  if (port_ <= 0) return;

  const std::string config = folder_ + "/tinyproxy.conf";
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 30\n"
        << "MaxClients 20\n"
        << "LogLevel Error\n"
        << "DisableViaHeader Yes\n";
    // The BasicAuth line is written only when a user name is given, so proxy credentials are
    // demanded only then.
    if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
    // The stream state is checked after all writes, and the file is closed at the end of this
    // block before tinyproxy reads it.
    if (!out) return;
  }

  if (!proxy_.start(kProgram, {"-d", "-c", config})) return;

  // Polls every 10 ms for up to 5 s; it gives up early if the child has already exited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connections(port_)) {
      running_ = true;
      return;
    }
    if (!proxy_.running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Tinyproxy::~Tinyproxy() {
  // The child is stopped before its folder, which holds the config, is removed.
  proxy_.stop(2000);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string Tinyproxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace rd::test
