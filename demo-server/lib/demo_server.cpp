// SPDX-License-Identifier: MIT
#include "demo_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>

#include "server_impl.h"
#include "text_util.h"

namespace demo {

namespace {

// Passed to set_keep_alive_max_count in configure: one connection serves at most this many
// requests before the library closes it.
constexpr size_t kKeepAliveRequests = 1000;
// A silent client is dropped after this long without a byte; an idle keep-alive
// connection too. A client that drips is dropped by its connection guard.
constexpr time_t kReadTimeoutSeconds = 3;
// Seconds an idle keep-alive connection may wait for its next request before the library closes
// it.
constexpr time_t kKeepAliveSeconds = 3;
// Seconds the library waits on a blocked send before giving up on the client; configure applies it
// to all five servers.
constexpr time_t kWriteTimeoutSeconds = 5;

// The routes' POST patterns of each server, for the body rules of the pre-routing
// handler.
std::mutex g_post_patterns_mutex;
// Keyed by the server's address, so each listener keeps its own list. post_route appends to it and
// is_post_route reads it, both under g_post_patterns_mutex. The map is allocated once and never
// deleted, so handler threads still running during static destruction at exit cannot meet a
// destroyed map.
std::map<const httplib::Server*, std::vector<std::regex>>& post_patterns() {
  static auto* patterns = new std::map<const httplib::Server*, std::vector<std::regex>>();
  return *patterns;
}

// True only when some pattern registered for this server matches the whole path (regex_match, not
// search). A server with no registered patterns answers false. The lock is held for the whole
// scan, so a concurrent post_route cannot grow the vector in the middle of the loop.
bool is_post_route(const httplib::Server& server, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_post_patterns_mutex);
  auto it = post_patterns().find(&server);
  if (it == post_patterns().end()) return false;
  for (const std::regex& pattern : it->second)
    if (std::regex_match(path, pattern)) return true;
  return false;
}

// Sets the status and a plain-text reason, announces that the connection ends, and asks the guard
// to close it once this answer is out, so body bytes that were never read cannot be parsed as the
// next request.
void refuse_body(httplib::Response& res, int status, const char* why) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(why, "text/plain");
  ConnectionGuard::close_after_answer();
}

// Returns the port in host byte order for IPv4 or IPv6. Any other family gives -1, which never
// equals a real port, so such descriptors are skipped by the caller.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// The server-side socket of a plain-HTTP connection, found by its two ports.
int find_connection_socket(int local_port, int remote_port) {
  // Walks every open descriptor of this process; the entry names under /proc/self/fd are
  // descriptor numbers. The local port must match first, so a client-side socket of a loopback
  // connection (whose local port is the other end's) is skipped. A listening socket has no peer
  // and is skipped too. Returns the first match, or -1.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // The whole name must be digits, so "." and ".." are skipped.
    if (end == e->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Files, pipes and the directory's own descriptor fail getsockname and are passed over.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (port_of(local) != local_port) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (port_of(peer) != remote_port) continue;
    found = static_cast<int>(fd);
    break;
  }
  closedir(dir);
  return found;
}

std::string garbage_body() {
  // Random bytes that never start like JSON, with a marker for people reading logs.
  std::string out = "<<demo-server garbage>>";
  // randombytes_uniform(192) yields 0 to 191, so between 64 and 255 random bytes follow the
  // marker.
  size_t n = 64 + randombytes_uniform(192);
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(randombytes_uniform(256));
    // Braces become '#', so no byte after the marker can open or close a JSON object.
    if (c == '{' || c == '}') c = '#';
    out += c;
  }
  return out;
}

// Gives each of the five servers the same limits and hooks. `what` names the server in log lines,
// and the callers pass string literals for it. `guard` and `server` are captured by reference, so
// both must outlive the server's handling.
void configure(httplib::Server& server, const char* what, ConnectionGuard& guard) {
  // The library calls this factory for its worker queue, and the queue comes from this server's
  // own guard, so each listener's connections run through its own guard.
  server.new_task_queue = [&guard] { return guard.make_queue(); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_read_timeout(kReadTimeoutSeconds);
  server.set_write_timeout(kWriteTimeoutSeconds);
  // This is the library's own cap on the body. The pre-routing handler below refuses an oversized
  // announced length earlier, before any of the body is read.
  server.set_payload_max_length(kMaxRequestBody);
  server.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second server share
  // a port with a running one; a taken port must be reported instead.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // SO_REUSEADDR only allows binding a port that still has connections in TIME_WAIT. Unlike
    // SO_REUSEPORT, it does not let two live listeners share the port.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // The head is read. The body rules, before any of a body is read: none longer than
  // kMaxRequestBody, and a chunked one (whose length the library would not bound)
  // only where post_route reads it. A request without a body has been read whole.
  server.set_pre_routing_handler([&server](const httplib::Request& req, httplib::Response& res) {
    // Any Transfer-Encoding header counts as chunked here, whatever its value.
    const bool chunked = req.has_header("Transfer-Encoding");
    const std::string length = req.get_header_value("Content-Length");
    // A missing Content-Length means 0. strtoull stops at the first non-digit, so "abc" gives 0
    // and "12abc" gives 12. "-1" wraps to ULLONG_MAX and an overlong number saturates there; both
    // are refused just below.
    const unsigned long long announced = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    if (announced > kMaxRequestBody) {
      refuse_body(res, 413, "Payload Too Large\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A chunked body passes only on a POST to a path that post_route registered for this server,
    // whose reader caps the size as it goes. A chunked GET, or a chunked POST to any other route,
    // gets 413 before a byte of body is read.
    if (chunked && !(req.method == "POST" && is_post_route(server, req.path))) {
      refuse_body(res, 413, "Payload Too Large\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without a body is complete once its head is parsed, so the guard is told now. For
    // one with a body, post_route tells the guard after reading it.
    if (!chunked && announced == 0) ConnectionGuard::request_read();
    // Unhandled lets routing continue to the matched handler.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Method, path and status only: queries and bodies carry tokens and passwords.
  server.set_logger([what](const httplib::Request& req, const httplib::Response& res) {
    // The line is built whole and written with a single insertion, so output from concurrent
    // workers is not split across several insertions.
    std::string line = std::string("demo-server ") + what + ": " + req.method + ' ' + req.path + ' ' +
                       std::to_string(res.status) + '\n';
    std::cerr << line;
    // The library calls the logger once per answered request; here it also tells the guard that
    // this connection's answer is done.
    ConnectionGuard::answer_written();
  });
}

// Inside single quotes a shell takes every byte literally, so each embedded quote becomes '\''
// (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// The client's settings for this run, ready to be sourced by a shell. The title
// account stays out: it is a secret of whoever started the server.
static void write_client_env(DemoServer::Impl& m) {
  // Every host value is a loopback host:port with no scheme.
  std::string host = "127.0.0.1:";
  std::string text = "# Written by demo-server at start: the client's settings for this run.\n";
  auto line = [&](const char* name, const std::string& value) {
    text += std::string("export ") + name + "=" + shell_quote(value) + "\n";
  };
  line("REWRITE_DESK_SITE_ROOT", m.site_root());
  line("REWRITE_DESK_UPDATE_URL", m.update_base() + "/gx.txt");
  line("REWRITE_DESK_CONNECTIVITY_URL", m.update_base() + "/generate_204");
  line("REWRITE_DESK_TITLE_ACCOUNT_HOST", host + std::to_string(m.ports.title_account));
  line("REWRITE_DESK_TITLE_HOST", host + std::to_string(m.ports.title));
  line("REWRITE_DESK_CA_FILE", m.tls.ca_cert);
  line("REWRITE_DESK_UPDATE_PUBLIC_KEY", m.signer.public_key_base64());
  // The file is truncated and rewritten at every start, so it carries the ports chosen for this
  // run.
  std::ofstream((std::filesystem::path(m.data_dir) / "client.env").string(), std::ios::trunc) << text;
}

// A fresh admin token in the data folder, readable by the folder's owner only: a
// test (or person) that can read the folder may switch faults and set credits,
// another local user's process may not.
static bool write_admin_token(DemoServer::Impl& m, std::string* error) {
  // A new 43-character token from a 62-letter alphabet is made at each start, and the file is
  // rewritten to match it.
  m.admin_token = random_token(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  const std::string path = (std::filesystem::path(m.data_dir) / kAdminTokenFile).string();
  // O_NOFOLLOW refuses a symbolic link placed at this name. O_TRUNC drops an older token. Mode
  // 0600 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // fchmod also narrows a file that already existed with wider permissions, which open's mode
  // would leave as it was.
  bool ok = fd >= 0 && fchmod(fd, 0600) == 0;
  const std::string text = m.admin_token + "\n";
  // A short write counts as failure. The && skips the write entirely when the open or fchmod
  // failed.
  ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  if (!ok && error) *error = "cannot write " + path;
  return ok;
}

const char* target_name(Target t) {
  switch (t) {
    case Target::Site:
      return "site";
    case Target::Update:
      return "update";
    case Target::Title:
      return "title";
    case Target::Connectivity:
      return "connectivity";
    // Any value outside the four listed targets gets "?".
    default:
      return "?";
  }
}

const char* fault_mode_name(FaultMode m) {
  switch (m) {
    case FaultMode::Normal:
      return "normal";
    case FaultMode::Delay:
      return "delay";
    case FaultMode::Close:
      return "close";
    case FaultMode::Garbage:
      return "garbage";
    case FaultMode::Huge:
      return "huge";
    case FaultMode::Cut:
      return "cut";
  }
  // Reached only for a value outside the enumeration, such as one cast from an integer.
  return "?";
}

// Reverses fault_mode_name by trying each mode. The comparison is exact and case-sensitive, so
// "Delay" fails, and `out` stays unchanged on failure.
bool parse_fault_mode(const std::string& text, FaultMode& out) {
  for (FaultMode m :
       {FaultMode::Normal, FaultMode::Delay, FaultMode::Close, FaultMode::Garbage, FaultMode::Huge, FaultMode::Cut}) {
    if (text == fault_mode_name(m)) {
      out = m;
      return true;
    }
  }
  return false;
}

void send_json(httplib::Response& res, const std::string& body, int status) {
  res.status = status;
  res.set_content(body, "application/json; charset=utf-8");
}

// The pattern is recorded before the route is added, so the pre-routing handler lets chunked
// bodies through to it. The same string is compiled as a std::regex for that check, so a pattern
// std::regex cannot compile throws here before the route exists.
void post_route(httplib::Server& server, const std::string& pattern, httplib::Server::Handler handler) {
  {
    std::lock_guard<std::mutex> lock(g_post_patterns_mutex);
    post_patterns()[&server].emplace_back(pattern);
  }
  server.Post(pattern, [handler](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& content_reader) {
    // This is a copy, because `req` is const and its body is left unread when a content reader is
    // used; the handler receives the copy with the body filled in.
    httplib::Request full = req;
    // With neither header there is no body, and the reader is not called.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      bool too_long = false;
      const bool read = content_reader([&full, &too_long](const char* data, size_t length) {
        // The check comes before appending, so the stored body never exceeds kMaxRequestBody. For
        // example, with 1000 bytes held and a 200-byte chunk, a cap of 1100 refuses.
        if (full.body.size() + length > kMaxRequestBody) {
          too_long = true;
          return false;  // stops reading
        }
        full.body.append(data, length);
        return true;
      });
      // too_long is tested first, because stopping the reader also makes it report failure.
      if (too_long) return refuse_body(res, 413, "Payload Too Large\n");
      if (!read) return refuse_body(res, 400, "Bad Request\n");
    }
    // Only now is the request fully read, and the guard is told so. A refused body never reaches
    // this line.
    ConnectionGuard::request_read();
    handler(full, res);
  });
}

// Shuts the socket both ways without closing it, so the descriptor number stays with the library,
// whose next read or write then fails. A TLS connection gives its descriptor through SSL; a plain
// one is found by its ports. When neither yields a descriptor, nothing is shut.
void drop_connection(const httplib::Request& req) {
  int fd = -1;
  if (req.ssl) fd = SSL_get_fd(req.ssl);
  if (fd < 0) fd = find_connection_socket(req.local_port, req.remote_port);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Returns a copy taken under the lock, so the caller never sees a Fault that set_fault has
// half-written.
Fault DemoServer::Impl::fault_for(Target t) {
  std::lock_guard<std::mutex> lock(switches_mutex);
  return faults[static_cast<int>(t)];
}

// Returns the fault this request meets and counts it. A default Fault comes back when the mode is
// Normal, or when the fault is bound to a different path (an exact comparison). remaining counts
// down only from a positive value: with 2, the second matching request lifts the fault. A value of
// 0 or less never lifts.
Fault DemoServer::Impl::take_fault(Target t, const std::string& path) {
  std::lock_guard<std::mutex> lock(switches_mutex);
  Fault& f = faults[static_cast<int>(t)];
  if (f.mode == FaultMode::Normal || (!f.path.empty() && f.path != path)) return Fault{};
  Fault met = f;
  if (f.remaining > 0 && --f.remaining == 0) f = Fault{};
  return met;
}

// Replaces the target's whole fault, including its path and count.
void DemoServer::Impl::set_fault(Target t, const Fault& f) {
  std::lock_guard<std::mutex> lock(switches_mutex);
  faults[static_cast<int>(t)] = f;
}

// Returns a copy under switches_mutex, so a republish at run time cannot change it while a request
// is using it.
Publication DemoServer::Impl::current_publication() {
  std::lock_guard<std::mutex> lock(switches_mutex);
  return publication;
}

// Sleeps up to ms milliseconds, but wakes as soon as stop() sets stopping, and returns at once if
// it is already set, so a Delay fault does not hold up shutdown.
void DemoServer::Impl::pause(int ms) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

// take_fault runs once per request before anything else, so a counted fault is used up even when
// the wrapped handler never runs. The lambda captures this, so the Impl must outlive the server.
httplib::Server::Handler DemoServer::Impl::guarded(Target target, httplib::Server::Handler handler) {
  return [this, target, handler](const httplib::Request& req, httplib::Response& res) {
    Fault f = take_fault(target, req.path);
    switch (f.mode) {
      case FaultMode::Normal:
        handler(req, res);
        return;
      case FaultMode::Delay:
        pause(f.delay_ms);
        handler(req, res);
        return;
      case FaultMode::Close:
        // The handler is not called, and the client gets no answer once the socket is shut.
        drop_connection(req);
        return;
      case FaultMode::Garbage:
        // The route never runs; the client gets the random body labelled as HTML.
        res.set_content(garbage_body(), "text/html; charset=utf-8");
        return;
      case FaultMode::Huge: {
        // Sends size_mb megabytes of 'x'; for example, 3 announces 3145728 bytes. The library asks
        // for each piece by offset, and each call writes up to 64 KiB, with the last call writing
        // only total - offset.
        size_t total = static_cast<size_t>(f.size_mb) * 1024 * 1024;
        res.set_content_provider(total, "text/plain; charset=utf-8",
                                 [total](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The block is built once and shared by every stream, so a huge
                                   // answer costs the memory of one block.
                                   static const std::string block(64 * 1024, 'x');
                                   size_t n = std::min(block.size(), total - offset);
                                   return sink.write(block.data(), n);
                                 });
        return;
      }
      case FaultMode::Cut: {
        handler(req, res);
        // The real answer's body is moved out, so its full length can be announced while the
        // provider sends less.
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        // A body of 0 or 1 byte has no non-empty half (1 / 2 is 0), so the connection is dropped
        // instead.
        if (body->size() < 2) {
          drop_connection(req);
          return;
        }
        std::string type = res.get_header_value("Content-Type");
        // set_content_provider adds its own Content-Type, so the handler's header is removed first
        // to avoid sending two.
        res.headers.erase("Content-Type");
        // The shared_ptr keeps the body alive after this handler returns, because the provider
        // runs later. For example, a 10-byte body announces 10 and sends 5.
        res.set_content_provider(body->size(), type, [body](size_t offset, size_t, httplib::DataSink& sink) {
          // The first half goes out; then the provider gives up and the connection closes.
          if (offset > 0) return false;
          return sink.write(body->data(), body->size() / 2);
        });
        return;
      }
    }
  };
}

DemoServer::DemoServer(DemoOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

DemoServer::~DemoServer() { stop(); }

const Ports& DemoServer::ports() const { return impl_->ports; }
std::string DemoServer::ca_file() const { return impl_->tls.ca_cert; }
std::string DemoServer::update_public_key() const { return impl_->signer.public_key_base64(); }
std::string DemoServer::data_dir() const { return impl_->data_dir; }

// Carries the same values as client.env plus the admin address, unquoted and in key=value form.
std::string DemoServer::ready_line() const {
  const Impl& m = *impl_;
  std::string host = "127.0.0.1:";
  return "DEMO-SERVER-READY site_root=" + m.site_root() + " update_url=" + m.update_base() + "/gx.txt" +
         " connectivity_url=" + m.update_base() + "/generate_204" + " title_account_host=" + host +
         std::to_string(m.ports.title_account) + " title_host=" + host + std::to_string(m.ports.title) +
         " admin=http://" + host + std::to_string(m.ports.admin) + " ca_file=" + m.tls.ca_cert +
         " update_public_key=" + m.signer.public_key_base64();
}

// After the started check, every failure goes through fail, which records why and calls stop(),
// releasing threads, the store and the lock descriptor. `started` is never cleared, so once it has
// been set this object cannot start again.
bool DemoServer::start(std::string* error) {
  Impl& m = *impl_;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    stop();
    return false;
  };
  if (m.started) {
    if (error) *error = "already started";
    return false;
  }
  // sodium_init returns 1 when it is already initialised, which is not negative, so a repeated
  // call passes.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  // A peer that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every waiting connection is a descriptor: a burst of a thousand must not meet
  // the usual soft limit of 1024.
  rlimit files{};
  // Only the soft limit is raised, up to the hard limit. If the call fails, the old limit stays.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(m.options.data_dir, ec);
  if (ec) return fail("cannot create the data folder " + m.options.data_dir + ": " + ec.message());
  // The resolved absolute path goes into client.env and the ready line. If resolution fails, the
  // plain absolute path is used.
  m.data_dir = fs::weakly_canonical(fs::absolute(m.options.data_dir), ec).string();
  if (ec) m.data_dir = fs::absolute(m.options.data_dir).string();

  std::string lock_path = (fs::path(m.data_dir) / "demo-server.lock").string();
  // An exclusive, non-blocking flock makes a second server on the same folder fail at once. The
  // descriptor stays open until stop() closes it, which releases the lock.
  m.lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m.lock_fd < 0 || flock(m.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (m.lock_fd >= 0) ::close(m.lock_fd);
    m.lock_fd = -1;
    return fail("the data folder " + m.data_dir + " is in use by another demo-server");
  }

  std::string why;
  // Order matters: the certificate files must exist before the SSLServer below loads them, and the
  // signer must be loaded before make_publication uses it.
  if (!ensure_tls_files(m.data_dir, m.tls, &why)) return fail(why);
  if (!m.signer.load_or_create(m.data_dir, &why)) return fail(why);
  if (!m.store.open((fs::path(m.data_dir) / "demo.sqlite3").string(), &why)) return fail(why);
  std::time_t now = now_seconds();
  // The cutoff passed is three days back (3 * 86400 seconds).
  m.store.prune_sessions(now - 3 * 86400);

  // The two demo accounts, made once; later starts keep what they became.
  struct DemoAccount {
    const char* name;
    const char* password;
    int vip_days;
    long long credits;
  };
  for (const DemoAccount& d :
       {DemoAccount{"vipdemo", "vipdemo123", 365, 100000}, DemoAccount{"regdemo", "regdemo123", 0, 50}}) {
    if (m.store.account(d.name)) continue;
    Account a;
    a.name = d.name;
    // crypto_pwhash_str is given md5_hex of the demo password, not the password itself.
    std::string digest = md5_hex(d.password);
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, digest.data(), digest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return fail("cannot hash a demo password");
    a.pw_hash = hash;
    a.email = std::string(d.name) + "@example.com";
    // An account without VIP days gets an empty vip_until.
    a.vip_until = d.vip_days > 0 ? local_date(now, d.vip_days) : "";
    a.credits = d.credits;
    a.created_at = now;
    m.store.insert_account(a);
  }

  if (!make_publication(m.options.publish_version, m.options.publish_file, m.options.publish_log, m.data_dir, m.signer,
                        m.publication, &why))
    return fail(why);

  if (!m.options.title_account_name)
    std::cerr << "demo-server: no --title-account-name/--title-account-password given: the title login refuses "
                 "everyone\n";

  // Loads the certificate and key that ensure_tls_files placed in the data folder.
  auto ssl = std::make_unique<httplib::SSLServer>(m.tls.server_cert.c_str(), m.tls.server_key.c_str());
  if (!ssl->is_valid()) return fail("the site's certificate or key cannot be loaded from " + m.data_dir);
  m.site = std::move(ssl);
  m.update = std::make_unique<httplib::Server>();
  m.title_account = std::make_unique<httplib::Server>();
  m.title = std::make_unique<httplib::Server>();
  m.admin = std::make_unique<httplib::Server>();
  // Each listener gets its own guard, and all of them are built from the same limits.
  for (auto* guard : {&m.site_guard, &m.update_guard, &m.title_account_guard, &m.title_guard, &m.admin_guard})
    *guard = std::make_unique<ConnectionGuard>(m.options.guard_limits);
  // Only the site's guard is told to expect TLS, since only the site is an SSLServer.
  m.site_guard->expect_tls();
  // A hash_slots value of 0 gives one hashing thread per core.
  m.hash_gate = std::make_unique<HashGate>(m.options.hash_slots);
  configure(*m.site, "site", *m.site_guard);
  configure(*m.update, "update", *m.update_guard);
  configure(*m.title_account, "title-account", *m.title_account_guard);
  configure(*m.title, "title", *m.title_guard);
  configure(*m.admin, "admin", *m.admin_guard);

  // A `wanted` of 0 lets the library pick a free port. The port actually bound is written through
  // `chosen` into m.ports.
  struct Listener {
    httplib::Server* server;
    ConnectionGuard* guard;
    int wanted;
    int* chosen;
    const char* what;
  };
  Listener listeners[] = {
      {m.site.get(), m.site_guard.get(), m.options.site_port, &m.ports.site, "site"},
      {m.update.get(), m.update_guard.get(), m.options.update_port, &m.ports.update, "update"},
      {m.title_account.get(), m.title_account_guard.get(), m.options.title_account_port, &m.ports.title_account,
       "title account"},
      {m.title.get(), m.title_guard.get(), m.options.title_port, &m.ports.title, "title"},
      {m.admin.get(), m.admin_guard.get(), m.options.admin_port, &m.ports.admin, "admin"},
  };
  for (Listener& l : listeners) {
    if (l.wanted == 0) {
      // bind_to_any_port returns the bound port, or a value of 0 or less on failure.
      int port = l.server->bind_to_any_port("127.0.0.1");
      if (port <= 0) return fail(std::string("cannot listen for the ") + l.what + " on 127.0.0.1");
      *l.chosen = port;
    } else {
      if (!l.server->bind_to_port("127.0.0.1", l.wanted))
        return fail(std::string("cannot listen for the ") + l.what + " on 127.0.0.1:" + std::to_string(l.wanted));
      *l.chosen = l.wanted;
    }
    // The guard learns its port only once it is bound.
    l.guard->set_port(*l.chosen);
  }
  // Routes need the chosen ports (download addresses, page links).
  m.install_site_routes();
  m.install_title_routes();
  m.install_update_routes();
  m.install_admin_routes();

  // client.env needs every chosen port, so it is written after binding.
  write_client_env(m);
  if (!write_admin_token(m, &why)) return fail(why);

  m.started = true;
  // Each accept loop runs on its own thread. The lambda captures the server pointer by value, not
  // the loop variable.
  for (Listener& l : listeners) m.threads.emplace_back([server = l.server] { server->listen_after_bind(); });
  // stop() only reaches a server that has entered its accept loop.
  for (Listener& l : listeners)
    while (!l.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// This can also run after a failed start: servers not yet created are null and skipped, threads
// that are not joinable are passed over, and a lock_fd of -1 is left alone. stopping is set first
// and pause() is woken, so Delay faults end at once.
void DemoServer::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.stop_mutex);
    m.stopping = true;
  }
  m.stop_cv.notify_all();
  for (auto* s : {m.site.get(), m.update.get(), m.title_account.get(), m.title.get(), m.admin.get()})
    if (s) s->stop();
  // Threads are joined only after all five servers have been told to stop, so their loops wind
  // down together; the store closes after that.
  for (std::thread& t : m.threads)
    if (t.joinable()) t.join();
  m.threads.clear();
  m.store.close();
  // Closing the descriptor releases the flock, so another server can use the folder.
  if (m.lock_fd >= 0) {
    ::close(m.lock_fd);
    m.lock_fd = -1;
  }
}

}  // namespace demo
