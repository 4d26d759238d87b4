// SPDX-License-Identifier: MIT
#pragma once
// The Internet layer the update check and the update download use: connection
// state, a session with a user agent, URLs opened with a given header block and
// read block by block as the data arrives (on libcurl's multi interface; the body
// is never collected whole), and a plain uncached GET.
//
// A session and the URL handles opened on it belong to one thread; abort() is the
// one member any thread may call. Certificates are always verified (the system
// store plus the REWRITE_DESK_CA_FILE setting's file). Nothing raises, not even
// when memory runs out: failures give nullptr, -1, 0 or an empty result.
//
// Bounds, whatever the server does: the connection phase (resolve, connect, TLS
// handshake) ends after the session's connect time-out and never later than the
// program's connection-phase deadline (15 s); an answer's head must be complete
// within the program's answer-head deadline (30 s) and within kMaxHeaderBytes;
// a session may set a deadline for each whole transfer and a largest body
// (set_deadline, set_max_body_bytes). The body itself is never held whole.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace rd::internet {

// Connection state flags.
constexpr unsigned kConnectionLan = 0x02;    // a network interface other than loopback is up
constexpr unsigned kConnectionProxy = 0x04;  // the environment names a proxy

// True when a network interface other than loopback is up. `flags` (optional)
// receives the kConnection* bits.
bool get_connected_state(unsigned* flags = nullptr);

// Access types of open_session.
constexpr int kOpenTypePreconfig = 0;             // the environment's proxy variables
constexpr int kOpenTypeDirect = 1;                // no proxy
constexpr int kOpenTypePreconfigNoAutoproxy = 4;  // as preconfig (there is no proxy discovery)

// URL-open flags. There is no local cache, so "reload" and "no cache write" hold by
// themselves; on the wire, reload sends "Cache-Control: no-cache" and pragma
// no-cache sends "Pragma: no-cache" (unless the header block has its own line).
// No cookies are ever stored or sent.
constexpr unsigned kFlagReload = 0x80000000u;
constexpr unsigned kFlagNoCacheWrite = 0x04000000u;
constexpr unsigned kFlagPragmaNoCache = 0x00000100u;
constexpr unsigned kFlagNoCookies = 0x00080000u;
constexpr unsigned kFlagsUncached = kFlagReload | kFlagNoCacheWrite | kFlagPragmaNoCache;

class UrlHandle;

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Text& agent() const { return agent_; }
  // The largest answer head (status line and header lines) of one response.
  static constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

  // Connection phase and longest wait for the next data, in milliseconds (0 or
  // less: no limit of our own; the connection phase is bounded anyway).
  void set_timeouts(long connect_ms, long receive_ms);
  // Each transfer on this session ends this long after its open_url began,
  // whatever the server does (0 or less: no deadline beyond the answer head's).
  void set_deadline(long ms);
  // An answer whose body is longer than `bytes` (as announced by its
  // Content-Length, or as it arrives) is no answer: open_url gives nullptr when the
  // length is announced, read gives -1 once the body passes it. 0: no limit.
  void set_max_body_bytes(std::uint64_t bytes);
  // Any thread: the running open_url or read and every later one on this session
  // fail at once.
  void abort();
  bool aborted() const { return aborted_.load(); }

 private:
  friend std::shared_ptr<Session> open_session(const Text&, int);
  friend class UrlHandle;
  friend std::unique_ptr<UrlHandle> open_url(const std::shared_ptr<Session>&, const Text&, std::string_view, unsigned);
  Session() = default;

  void* multi_ = nullptr;  // CURLM*
  Text agent_;
  int access_type_ = kOpenTypePreconfig;
  long connect_ms_ = 60000;
  long receive_ms_ = 30000;
  long deadline_ms_ = 0;
  std::uint64_t max_body_bytes_ = 0;
  std::atomic<bool> aborted_{false};
};

// nullptr when the session cannot be made (unknown access type, no resources).
std::shared_ptr<Session> open_session(const Text& agent, int access_type = kOpenTypePreconfig);

class UrlHandle {
 public:
  ~UrlHandle();  // closes the transfer
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // HTTP status of the final response (after redirects).
  int status() const { return status_; }
  // The final response's Content-Length as a number; nullopt when it has none, or
  // when it counts a Content-Encoding that the layer undoes (the bytes read are
  // the unpacked resource, whose size is then unknown).
  std::optional<std::uint64_t> content_length() const { return content_length_; }
  // Up to `size` bytes of the body, as soon as any are there: the count read, 0 at
  // the end of a complete body, -1 when the transfer failed, timed out, was cut
  // short or was aborted (bytes that did arrive are handed out first).
  long read(void* buffer, std::size_t size);

  struct State;  // the transfer's inner state (internet.cpp)

 private:
  friend std::unique_ptr<UrlHandle> open_url(const std::shared_ptr<Session>&, const Text&, std::string_view, unsigned);
  explicit UrlHandle(std::shared_ptr<Session> session);
  bool drive(long wait_ms);

  std::shared_ptr<Session> session_;
  std::unique_ptr<State> state_;
  int status_ = 0;
  std::optional<std::uint64_t> content_length_;
};

// Opens `url` and waits for the final response's headers. `headers` is a block of
// request header lines separated by CR LF, sent as given. A response with an HTTP
// error status opens too (see status()); nullptr when no answer came.
std::unique_ptr<UrlHandle> open_url(const std::shared_ptr<Session>& session, const Text& url, std::string_view headers,
                                    unsigned flags);

// One plain GET that bypasses caches and sends no cookies. `status` is 0 and the
// body empty unless an HTTP answer came with its whole body, within `max_bytes`
// and within `timeout_ms` in all (also the longest wait for progress; the
// connection phase gets at most 15 s of it). A `timeout_ms` of 0 or less is the
// program's fetch deadline (30 s, platform/net_deadlines.h). The default size
// limit is that of its caller's text, the update information: 1 MiB, room for a
// long change log. An answer over the limit is no answer, and says so (too_large).
struct FetchResult {
  int status = 0;
  Bytes body;
  bool too_large = false;  // the answer's body passed max_bytes (announced or as it came)
};
inline constexpr std::size_t kDefaultFetchLimit = 1024 * 1024;
FetchResult fetch_uncached(const Text& url, const Text& agent = "Agent", long timeout_ms = 0,
                           std::size_t max_bytes = kDefaultFetchLimit);

}  // namespace rd::internet
