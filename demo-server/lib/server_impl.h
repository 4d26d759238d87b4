// SPDX-License-Identifier: MIT
#pragma once
// Shared internals of the demo server's listeners (not for use outside lib/).
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection_guard.h"
#include "demo_server.h"
#include "hash_gate.h"
#include "publication.h"
#include "store.h"
#include "tls_setup.h"

namespace demo {

enum class Target { Site = 0, Update, Title, Connectivity, Count };
enum class FaultMode { Normal, Delay, Close, Garbage, Huge, Cut };

struct Fault {
  FaultMode mode = FaultMode::Normal;
  int delay_ms = 0;
  int size_mb = 1;
  std::string path;    // only requests for this path (no query) meet the fault; empty: all
  int remaining = -1;  // requests the fault still meets before it lifts itself; -1: no end
};

const char* target_name(Target t);
const char* fault_mode_name(FaultMode m);
bool parse_fault_mode(const std::string& text, FaultMode& out);

struct DemoServer::Impl {
  DemoOptions options;
  std::string data_dir;  // absolute
  Ports ports;
  TlsFiles tls;
  UpdateSigner signer;
  Store store;
  int lock_fd = -1;
  std::string admin_token;              // this run's, also in kAdminTokenFile of the data folder
  std::unique_ptr<HashGate> hash_gate;  // every password hash of a request goes through it

  // Run-time switches (not persisted).
  std::mutex switches_mutex;
  Fault faults[static_cast<int>(Target::Count)];
  bool title_exhausted = false;
  bool update_down = false;
  Publication publication;

  // One per listener; they outlive the servers, whose task queues they are.
  std::unique_ptr<ConnectionGuard> site_guard, update_guard, title_account_guard, title_guard, admin_guard;
  std::unique_ptr<httplib::Server> site, update, title_account, title, admin;
  std::vector<std::thread> threads;

  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  bool started = false;

  Fault fault_for(Target t);
  // The fault that request `path` meets on `t` (normal when the switch names another
  // path), counting the request against a fault that lifts itself after a number.
  Fault take_fault(Target t, const std::string& path);
  void set_fault(Target t, const Fault& f);
  Publication current_publication();

  // Waits `ms` milliseconds or until the server stops.
  void pause(int ms);
  // Wraps a handler so the fault switch of `target` applies to it.
  httplib::Server::Handler guarded(Target target, httplib::Server::Handler handler);

  void install_site_routes();
  void install_title_routes();
  void install_update_routes();
  void install_admin_routes();

  std::string update_base() const { return "http://127.0.0.1:" + std::to_string(ports.update); }
  std::string site_root() const { return "https://127.0.0.1:" + std::to_string(ports.site); }
};

// Registers a POST route that also takes a request without Content-Length (an
// empty body, as a client that posts nothing may send it), which the HTTP library
// would otherwise refuse with 400. The body is read here, within kMaxRequestBody
// (chunked bodies too: a longer one is answered 413 and the connection closed), and
// only then does the handler run. Every POST route goes through here: a chunked
// body is refused on any other route, and a request's reading has a deadline until
// its handler starts (connection_guard.h).
void post_route(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler);
// The largest request body any route takes.
inline constexpr std::size_t kMaxRequestBody = 1 << 20;

// The data folder's file with the admin endpoint's token (mode 0600), new at each start.
inline constexpr char kAdminTokenFile[] = "admin-token";

// Answer helpers.
void send_json(httplib::Response& res, const std::string& body, int status = 200);
// Shuts the connection of `req` down so it ends without an answer.
void drop_connection(const httplib::Request& req);

}  // namespace demo
