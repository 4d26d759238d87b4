// SPDX-License-Identifier: MIT
#pragma once
// The demo server: the rewriting site (HTTPS), the title service's account host
// and title host, the update host and the admin endpoint, all on 127.0.0.1.
#include <memory>
#include <string>

#include "options.h"

namespace demo {

struct Ports {
  int site = 0;
  int update = 0;
  int title_account = 0;
  int title = 0;
  int admin = 0;
};

class DemoServer {
 public:
  explicit DemoServer(DemoOptions options);
  ~DemoServer();  // stops
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Prepares the data folder (store, CA and certificate, signing key, demo
  // accounts, publication) and starts every listener; returns once all accept
  // connections. On failure `error` says why and nothing keeps running.
  bool start(std::string* error);
  // Stops the listeners and waits for their threads; safe to call twice.
  void stop();

  const Ports& ports() const;
  // DEMO-SERVER-READY site_root=... (one line, no line break).
  std::string ready_line() const;
  std::string ca_file() const;
  std::string update_public_key() const;
  std::string data_dir() const;

  struct Impl;  // lib/server_impl.h; named here only so the route files can reach it

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace demo
