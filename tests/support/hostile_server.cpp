// SPDX-License-Identifier: MIT
#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rd::test {
namespace {

// Sends wait at most this long for the client to take data, so a client that stops
// reading without closing cannot hold a connection thread past the server's end.
constexpr long kSendSliceMs = 200;

// Link over one accepted socket, plain or TLS. stop_ and sent_ refer into the owning server, so
// every connection sees the stop at once and adds to one shared byte count.
class SocketLink : public HostileServer::Link {
 public:
  SocketLink(int fd, SSL* ssl, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& sent)
      : fd_(fd), ssl_(ssl), stop_(stop), sent_(sent) {}

  // Loops until every byte is out and checks stop_ and gone_ on each pass. Once a failure marks
  // the link gone, every later write returns false at once.
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (stop_ || gone_) return false;
      long n = 0;
      if (ssl_) {
        // SSL_write takes an int length, so each call is capped at 1 MiB (1 << 20).
        n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) {
          const int error = SSL_get_error(ssl_, static_cast<int>(n));
          // A send that timed out under SO_SNDTIMEO shows up here as WANT_WRITE with errno EAGAIN
          // and is retried, just as in the plain branch.
          if (error == SSL_ERROR_WANT_WRITE && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          gone_ = true;
          return false;
        }
      } else {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process. The failure
        // comes back as EPIPE, which counts as gone.
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;  // timed slice: look at stop
          gone_ = true;
          return false;
        }
      }
      sent_ += static_cast<std::uint64_t>(n);
      // Partial sends are normal: only the sent prefix is dropped, and the rest goes out on the
      // next pass.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sleeps in steps of at most 20 ms, so a stopping server is noticed within one step instead of
  // after the whole pause.
  bool pause(std::chrono::milliseconds ms) override {
    const auto until = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
    return !stop_;
  }

 private:
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stop_;
  std::atomic<std::uint64_t>& sent_;
  bool gone_ = false;
};

// Gives case-insensitive header lookup. The unsigned char cast keeps tolower defined for bytes
// above 127.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Each byte is followed by a pause, the last one included. The first failed write or interrupted
// pause returns false.
bool HostileServer::Link::drip(std::string_view bytes, std::chrono::milliseconds every) {
  for (char c : bytes) {
    if (!write(std::string_view(&c, 1)) || !pause(every)) return false;
  }
  return true;
}

// start() never throws. When it fails, port_ stays 0, which is what ok() reports.
HostileServer::HostileServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) { start(false, {}, {}); }

HostileServer::HostileServer(Behaviour behaviour, const std::string& cert_file, const std::string& key_file)
    : behaviour_(std::move(behaviour)) {
  start(true, cert_file, key_file);
}

// stop_ is set first so the accept loop and every worker's polls and writes see it. The accept
// thread is joined before workers_ is touched, since only it adds workers. shutdown then wakes
// workers blocked on their sockets. The TLS context is freed only after every worker has been
// joined.
HostileServer::~HostileServer() {
  stop_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listener_ >= 0) ::close(listener_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // No new worker can start now: the accept loop is over.
  for (auto& t : workers_) t.join();
  if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

// TLS setup comes first: a certificate or key that fails to load returns before any socket exists,
// so port_ stays 0.
void HostileServer::start(bool tls, const std::string& cert_file, const std::string& key_file) {
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      return;
    }
    tls_context_ = ctx;
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds loopback only, with port 0 so the kernel picks a free port. getsockname then reads that
  // port back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  // The thread starts only when every step above succeeded. An early return leaves accept_thread_
  // unjoinable, which the destructor checks.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

std::string HostileServer::url(std::string_view path) const {
  return std::string(tls_context_ ? "https" : "http") + "://" + host() + std::string(path);
}

std::string HostileServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

void HostileServer::set_behaviour(Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = std::move(behaviour);
}

// Returns a copy taken under the lock, so serve() can run the behaviour outside the lock while
// set_behaviour() swaps in another.
HostileServer::Behaviour HostileServer::behaviour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return behaviour_;
}

std::vector<std::string> HostileServer::request_heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

// poll with a 50 ms timeout means stop_ is checked at least that often, and accept runs only when
// a connection is pending.
void HostileServer::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // 200 ms becomes 200000 µs, so each send blocks at most 200 ms before EAGAIN and write() can
    // look at stop_.
    timeval slice{0, kSendSliceMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    ++connections_;
    // fds_ and workers_ change together under the mutex, so the destructor's shutdown loop covers
    // every descriptor that has a worker.
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileServer::serve(int fd) {
  // open_ counts from the worker's start to its close, time spent in the TLS handshake included.
  ++open_;
  SSL* ssl = nullptr;
  // Returns -1 on stop or when poll fails; otherwise the result of one read, where 0 or less means
  // closed or failed. SSL_pending is checked first because decrypted bytes already buffered inside
  // OpenSSL would not make the socket readable.
  auto receive = [&](char* buffer, int size) -> long {
    // Polls in slices so the server's end is seen while a client stays silent.
    for (;;) {
      if (stop_) return -1;
      if (ssl && SSL_pending(ssl) > 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready < 0) return -1;
      if (ready > 0) break;
    }
    return ssl ? SSL_read(ssl, buffer, size) : ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
  };
  bool ready = true;
  if (tls_context_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(ssl, fd);
    // Only TLS sockets get a 5 s receive timeout, so a client that never finishes the handshake
    // cannot hold SSL_accept forever. Plain reads rely on the poll in receive.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ready = SSL_accept(ssl) == 1;
  }
  std::string head;
  if (ready) {
    char chunk[4096];
    // Reads until the blank line that ends the head, capped at 1 MiB. A client that closes or
    // stops early leaves no terminator, and then no behaviour runs.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
      const long n = receive(chunk, sizeof chunk);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The body by its announced length, so the client is done sending.
      std::size_t length = 0;
      // The search runs on a lowercased copy of the head, up to the last header line's CR LF. The
      // leading CR LF in the pattern means a match can only start a line. 17 is the pattern's
      // length, so strtoul starts right after the colon and skips spaces: "Content-Length: 42"
      // gives 42, and a missing header gives 0.
      const std::string low = lower(head.substr(0, end + 2));
      const auto cl = low.find("\r\ncontent-length:");
      if (cl != std::string::npos) length = std::strtoul(low.c_str() + cl + 17, nullptr, 10);
      // Bytes already read past the blank line count toward the body. For example, a 100-byte read
      // with the blank line at 60 gives have = 100 - 64 = 36. The body is read and dropped (capped
      // at 16 MiB), and only the head is kept.
      std::size_t have = head.size() - (end + 4);
      while (have < length && have < (16u << 20)) {
        const long n = receive(chunk, sizeof chunk);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      head.resize(end + 4);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head);
      }
      // The link lives on this thread's stack and only for the behaviour's call.
      SocketLink link(fd, ssl, stop_, bytes_sent_);
      // An empty behaviour leaves the connection to be closed without any answer.
      if (Behaviour b = behaviour()) b(link, head);
    }
  }
  // SSL_shutdown sends close_notify before the socket is closed; its result is ignored.
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  {
    // shutdown, close and removal from fds_ happen together under the mutex, so the destructor's
    // loop never shuts down a descriptor number after it was closed here.
    std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  }
  --open_;
}

namespace {

// Writes `piece` again and again until the client goes or the endless limits pass.
void repeat(HostileServer::Link& link, const std::string& piece) {
  // Stops at whichever comes first: a failed write, kEndlessBytes counted in whole pieces, or
  // kEndlessTime. The count can pass the byte limit by less than one piece.
  const auto until = std::chrono::steady_clock::now() + HostileServer::kEndlessTime;
  for (std::uint64_t sent = 0; sent < HostileServer::kEndlessBytes && std::chrono::steady_clock::now() < until;
       sent += piece.size()) {
    if (!link.write(piece)) return;
  }
}

}  // namespace

HostileServer::Behaviour HostileServer::endless_chunked() {
  return [](Link& link, const std::string&) {
    if (!link.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    // "4000" is the chunk size in hex, 0x4000 = 16384 bytes of x. So each piece is one complete
    // chunk, and no final zero-size chunk is ever sent.
    repeat(link, "4000\r\n" + std::string(0x4000, 'x') + "\r\n");
  };
}

HostileServer::Behaviour HostileServer::endless_headers() {
  return [](Link& link, const std::string&) {
    if (!link.write("HTTP/1.1 200 OK\r\n")) return;
    // Each piece is one 112-byte header line (10 + 100 + 2), and no blank line ever ends the head.
    repeat(link, "X-Filler: " + std::string(100, 'f') + "\r\n");
  };
}

HostileServer::Behaviour HostileServer::huge_body(std::uint64_t size, bool announce) {
  return [size, announce](Link& link, const std::string&) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (announce) head += "Content-Length: " + std::to_string(size) + "\r\n";
    if (!link.write(head + "\r\n")) return;
    const std::string block(64 * 1024, 'x');
    // Sends 64 KiB blocks and then a shorter last one. A size of 100000 gives one 65536-byte
    // block, then 34464 bytes. A size of 0 sends only the head.
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (!link.write(std::string_view(block).substr(0, n))) return;
      left -= n;
    }
  };
}

HostileServer::Behaviour HostileServer::drip_headers(std::chrono::milliseconds every) {
  return [every](Link& link, const std::string&) {
    // kEndlessTime counts from the call, and the dripped status line is included in it.
    const auto until = std::chrono::steady_clock::now() + kEndlessTime;
    if (!link.drip("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Drip: ", every)) return;
    // One header value that never ends.
    while (std::chrono::steady_clock::now() < until)
      if (!link.drip("d", every)) return;
  };
}

HostileServer::Behaviour HostileServer::drip_body(std::chrono::milliseconds every, bool announce) {
  return [every, announce](Link& link, const std::string&) {
    const auto until = std::chrono::steady_clock::now() + kEndlessTime;
    // Either a length of 1073741824 (1 GiB) is announced, or none is and Connection: close is
    // sent; either way the dripped body never reaches its end.
    const std::string length = announce ? "Content-Length: 1073741824\r\n" : "Connection: close\r\n";
    if (!link.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + length + "\r\n")) return;
    while (std::chrono::steady_clock::now() < until)
      if (!link.drip("d", every)) return;
  };
}

HostileServer::Behaviour HostileServer::set_cookie_flood(int count, std::size_t value_size, std::string body) {
  return [count, value_size, body](Link& link, const std::string&) {
    std::string headers;
    for (int i = 0; i < count; ++i)
      headers += "Set-Cookie: c" + std::to_string(i) + "=" + std::string(value_size, 'v') + "; Path=/\r\n";
    link.write(answer(200, headers, body));
  };
}

HostileServer::Behaviour HostileServer::fixed(std::string bytes) {
  // bytes is captured by copy, so the behaviour keeps its own answer however often it runs.
  return [bytes](Link& link, const std::string&) { link.write(bytes); };
}

std::string HostileServer::answer(int status, std::string_view headers, std::string_view body) {
  // Any status other than 200 gets the reason phrase "Status". Content-Length comes from body, so
  // a 5-byte body gives "Content-Length: 5".
  std::string out = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
  out += headers;
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

UnansweredPort::UnansweredPort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On any failure port_ stays 0.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  // A backlog of 0 still queues one connection; two make sure it is full.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking so connect returns at once instead of waiting for the handshake; its result is
    // ignored.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  // Give the fillers' handshakes a moment to land in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UnansweredPort::~UnansweredPort() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches the field name followed by a colon at the line start. For "VmRSS:     1234 kB",
    // strtol skips the spaces and stops at " kB", giving 1234.
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// ru_maxrss is in kilobytes on Linux, like the status fields. It is the peak over the whole
// process life and cannot be reset.
long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

PeakMemory::PeakMemory() {
  // "5" resets the peak resident size (VmHWM) to the current one.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // reset_ needs both the write to succeed and VmHWM to be readable, since growth_kb() reads that
  // field.
  reset_ = clear.good() && status_kb("VmHWM") >= 0;
  // With a working reset, the start is the current resident size and a later VmHWM is the peak
  // since then. Otherwise both ends use the lifetime peak, which shows growth only above any
  // earlier peak.
  start_kb_ = reset_ ? status_kb("VmRSS") : max_rss_kb();
}

long PeakMemory::growth_kb() const {
  const long peak = reset_ ? status_kb("VmHWM") : max_rss_kb();
  // Clamped at 0, so a peak read below the starting figure gives no growth. For example, a start
  // of 50000 and a peak of 62000 give 12000 KiB.
  return std::max(0L, peak - start_kb_);
}

}  // namespace rd::test
