// SPDX-License-Identifier: MIT
#pragma once
// One libcurl exchange as every HTTP layer of the platform runs it (the request
// object, the HTTP session layer, the Internet layer): the answer's head read line
// by line and bounded, the body handed to the layer's own sink and bounded, the
// body kept within its origin across redirects, and the limits in time (the
// connection phase, the whole exchange, and the longest stretch without progress,
// where a header line counts as progress as much as a body byte).
//
// Internal to src/platform: include only from its .cpp files.
//
// The object is attached to one easy handle whose callbacks then point at it; it
// must outlive every transfer on that handle. begin() before each perform resets
// what the last exchange left and sets the limits on the handle. No exception
// passes through libcurl's frames: running out of memory in a callback ends the
// exchange as one over its limits.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/detail/curl_support.h"

namespace rd::detail {

// One block of an answer's head: a status line and its header lines. A new status
// line (an interim answer, a redirect libcurl follows, a proxy's answer to CONNECT)
// starts a new block.
struct AnswerHead {
  std::string status_line;         // without its line break
  long status = 0;                 // the three digits after the first blank; 0 when unreadable
  std::string reason;              // the text after the status code
  std::vector<std::string> lines;  // header lines without line breaks; trailers are not kept
  bool complete = false;           // the empty line that ends the block has come
  bool has_location = false;       // a non-empty Location line

  bool started() const { return !status_line.empty(); }
  // The block as "status line CR LF, each line CR LF, CR LF when complete".
  std::string crlf_block() const;
  // The header lines, each ended by CR LF, without the status line.
  std::string crlf_lines() const;
};

// True for a status libcurl follows when the answer names a Location.
constexpr bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t max_head_bytes = 256 * 1024;  // one block's status line and header lines (trailers included)
    std::uint64_t max_body_bytes = 0;         // 0: none
    // Also refuse an answer whose Content-Length announces more than max_body_bytes,
    // before any of its body is read.
    bool refuse_announced = true;
    long connection_phase_ms = 0;  // name resolution, connect and TLS handshake (0: libcurl's own)
    long deadline_ms = 0;          // the whole exchange (0: none)
    // Longest stretch without progress once the connection is ready, while the
    // request body goes out and while the answer is awaited or read (0 or less: none).
    long send_ms = 0;
    long receive_ms = 0;
  };

  // Takes `n` body bytes: returns `n`, or CURL_WRITEFUNC_PAUSE to be handed them
  // again later. May throw std::bad_alloc.
  using BodySink = std::function<std::size_t(const char* data, std::size_t n)>;

  CurlTransfer() = default;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Points the handle's header, body and pre-request callbacks at this object, and
  // its progress callback too when `watch_progress` (a layer that drives the
  // transfer itself checks idle_ms() instead). Again after curl_easy_reset.
  void attach(CURL* easy, bool watch_progress = true);

  // Before each perform. `body_stays_in_origin`: the request carries a body, so a
  // redirect to another origin than `url`'s is refused (and becomes the answer).
  void begin(const Limits& limits, BodySink sink, bool body_stays_in_origin, const char* url);
  // Called at each new status line (before the block's lines are read).
  void on_new_block(std::function<void()> hook) { new_block_ = std::move(hook); }
  // Called when a block's head is complete.
  void on_head_complete(std::function<void(const AnswerHead&)> hook) { head_complete_ = std::move(hook); }

  // The block being read, or the last one.
  const AnswerHead& head() const { return head_; }
  // Body bytes taken by the sink since the current block began.
  std::uint64_t body_bytes() const { return body_bytes_; }
  // The answer passed a size limit (head or body), or memory ran out keeping it.
  bool refused() const { return refused_; }
  // No progress for longer than the limit of the phase: ended by the progress watch.
  bool stalled() const { return stalled_; }
  // A redirect to another origin was refused to a request with a body.
  bool redirect_refused() const { return body_origin_.stopped; }
  // The connection is ready and the request is on its way (the first one, or a
  // redirect's).
  bool connection_ready() const { return connection_ready_; }
  // Milliseconds since the last progress (header line, body bytes, request sent).
  long long idle_ms(Clock::time_point now = Clock::now()) const;

 private:
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* user);
  static int prereq_callback(void* user, char*, char*, int, int);
  static int progress_callback(void* user, curl_off_t, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now);

  std::size_t take_header(std::string_view line, std::size_t n);
  std::size_t take_body(const char* data, std::size_t n);
  void touch() { last_progress_ = Clock::now(); }

  CURL* easy_ = nullptr;
  Limits limits_;
  BodySink sink_;
  std::function<void()> new_block_;
  std::function<void(const AnswerHead&)> head_complete_;
  curl_support::BodyOrigin body_origin_;

  AnswerHead head_;
  std::size_t head_bytes_ = 0;
  std::uint64_t body_bytes_ = 0;
  bool refused_ = false;
  bool stalled_ = false;
  bool connection_ready_ = false;
  Clock::time_point last_progress_ = Clock::now();
  curl_off_t last_up_ = -1;
  curl_off_t last_down_ = -1;
};

}  // namespace rd::detail
