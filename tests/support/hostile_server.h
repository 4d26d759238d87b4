// SPDX-License-Identifier: MIT
#pragma once
// A loopback HTTP or HTTPS server that answers the way anyone on the network path
// could: answers without end, huge answers, answers dripped a byte at a time,
// floods of Set-Cookie lines, header tricks. It works on raw sockets (and OpenSSL
// for HTTPS), so nothing in an answer is tidied up by an HTTP library on the way.
// Each connection gets its own thread, which reads one request head (and a body by
// its Content-Length), runs the behaviour, and closes the connection. Writes give
// up once the client has gone, and the destructor ends every connection at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rd::test {

class HostileServer {
 public:
  // One connection, as the behaviour sees it.
  class Link {
   public:
    virtual ~Link() = default;
    // False once the client has gone or the server stops.
    virtual bool write(std::string_view bytes) = 0;
    // Waits `ms` unless the server stops first (then false).
    virtual bool pause(std::chrono::milliseconds ms) = 0;
    // `bytes` one byte at a time, `every` apart.
    bool drip(std::string_view bytes, std::chrono::milliseconds every);
  };
  using Behaviour = std::function<void(Link& link, const std::string& request_head)>;

  // Plain HTTP.
  explicit HostileServer(Behaviour behaviour);
  // HTTPS with a PEM certificate (chain) and its key.
  HostileServer(Behaviour behaviour, const std::string& cert_file, const std::string& key_file);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https for the TLS server).
  std::string url(std::string_view path = "/") const;
  // "127.0.0.1:PORT".
  std::string host() const;
  void set_behaviour(Behaviour behaviour);

  int connections() const { return connections_; }
  // Request heads received so far, in order of arrival.
  std::vector<std::string> request_heads() const;
  // Bytes written to all clients so far.
  std::uint64_t bytes_sent() const { return bytes_sent_; }
  // Connections whose client has not gone yet.
  int open_connections() const { return open_; }

  // The hostile answers. "Without end" means until the client goes, or, so that a
  // client without its limits fails its test instead of hanging it (or the
  // machine), until kEndlessBytes have gone out or kEndlessTime has passed.
  static constexpr std::uint64_t kEndlessBytes = 1ull << 30;
  static constexpr std::chrono::seconds kEndlessTime{20};
  // 200 with chunks of 16 KiB for as long as the client reads.
  static Behaviour endless_chunked();
  // A status line and then header lines for as long as the client reads.
  static Behaviour endless_headers();
  // 200 with `size` bytes of body; the length is announced unless `announce` is false
  // (then the end of the body is the end of the connection).
  static Behaviour huge_body(std::uint64_t size, bool announce = true);
  // The status line and header lines one byte every `every`, without end.
  static Behaviour drip_headers(std::chrono::milliseconds every);
  // The whole head at once (a length of 1 GiB announced unless `announce` is
  // false), then the body one byte every `every`, without end.
  static Behaviour drip_body(std::chrono::milliseconds every, bool announce = true);
  // 200 with `count` Set-Cookie lines c0=..., c1=..., each value `value_size` bytes,
  // then `body`.
  static Behaviour set_cookie_flood(int count, std::size_t value_size, std::string body);
  // Exactly these bytes, then the connection closes.
  static Behaviour fixed(std::string answer);
  // A whole answer: status line, `headers` (CR LF lines, each ended), Content-Length
  // and Connection: close, then `body`.
  static std::string answer(int status, std::string_view headers, std::string_view body);

 private:
  void start(bool tls, const std::string& cert_file, const std::string& key_file);
  void accept_loop();
  void serve(int fd);
  Behaviour behaviour() const;

  void* tls_context_ = nullptr;  // SSL_CTX*
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<std::string> heads_;
};

// A loopback port whose connects never complete: a listener that accepts nothing,
// its queue filled by connections that are never taken, so a further SYN goes
// unanswered (Linux drops it while the queue is full).
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Growth of this process's peak resident memory over a stretch of a test. The
// kernel's peak mark is reset at the start (where it allows that), so an earlier
// test's peak cannot hide this one's.
class PeakMemory {
 public:
  PeakMemory();  // starts watching
  // Peak resident memory since the start, less the resident memory at the start.
  long growth_kb() const;
  long growth_mb() const { return growth_kb() / 1024; }

 private:
  bool reset_ = false;
  long start_kb_ = 0;
};

// Milliseconds since `since`, for the time a hostile case took.
inline long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// One row of a table of hostile answers (tests name their instances by it).
struct HostileCase {
  const char* name;
  HostileServer::Behaviour behaviour;
};
inline void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

}  // namespace rd::test
