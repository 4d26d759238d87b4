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

#include "demo_server.h"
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

  // Run-time switches (not persisted).
  std::mutex switches_mutex;
  Fault faults[static_cast<int>(Target::Count)];
  bool title_exhausted = false;
  bool update_down = false;
  Publication publication;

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
// would otherwise refuse with 400.
void post_route(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler);

// Answer helpers.
void send_json(httplib::Response& res, const std::string& body, int status = 200);
// Shuts the connection of `req` down so it ends without an answer.
void drop_connection(const httplib::Request& req);

}  // namespace demo
