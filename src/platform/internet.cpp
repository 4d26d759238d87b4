// SPDX-License-Identifier: MIT
#include "platform/internet.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/detail/curl_support.h"
#include "platform/detail/curl_transfer.h"
#include "platform/net_deadlines.h"
#include "platform/settings.h"

namespace rd::internet {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes held for the reader before the transfer is paused: the body is
// handed on in small pieces, never gathered whole.
constexpr std::size_t kMaxBuffered = 64 * 1024;
// Longest single wait on the sockets, so abort and time-outs are seen promptly.
constexpr long kPollSliceMs = 100;

bool line_names(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

bool block_has(const std::vector<std::string>& lines, std::string_view name) {
  for (const auto& line : lines)
    if (line_names(line, name)) return true;
  return false;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

struct UrlHandle::State {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool attached = false;
  detail::CurlTransfer transfer;

  std::vector<std::uint8_t> pending;  // arrived, not read yet (from pending_pos)
  std::size_t pending_pos = 0;
  bool paused = false;

  bool done = false;
  CURLcode result = CURLE_OK;

  // The first complete block that is neither an interim answer nor a redirect
  // libcurl follows is the final response.
  bool headers_final = false;
  long final_status = 0;
  std::vector<std::string> final_lines;

  void fail(CURLcode code) {
    done = true;
    result = code;
  }

  // The body goes to the reader in pieces: with kMaxBuffered waiting, the transfer
  // pauses until the reader has taken them.
  std::size_t keep(const char* data, std::size_t n) {
    if (pending.size() - pending_pos >= kMaxBuffered) {
      paused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this piece and hands it over again on resume
    }
    pending.insert(pending.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + n);
    return n;
  }

  void head_complete(const detail::AnswerHead& head) {
    const bool interim = head.status < 200;
    const bool followed = detail::is_redirect_status(head.status) && head.has_location;
    if (interim || followed || headers_final) return;
    headers_final = true;
    final_status = head.status;
    final_lines = head.lines;
  }
};

bool get_connected_state(unsigned* flags) {
  unsigned state = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING))
        continue;
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET || family == AF_INET6) state |= kConnectionLan;
    }
    freeifaddrs(list);
  }
  if (env_set("http_proxy") || env_set("HTTP_PROXY") || env_set("https_proxy") || env_set("HTTPS_PROXY") ||
      env_set("all_proxy") || env_set("ALL_PROXY"))
    state |= kConnectionProxy;
  if (flags) *flags = state;
  return (state & kConnectionLan) != 0;
}

Session::~Session() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void Session::set_timeouts(long connect_ms, long receive_ms) {
  connect_ms_ = connect_ms;
  receive_ms_ = receive_ms;
}

void Session::set_deadline(long ms) { deadline_ms_ = ms > 0 ? ms : 0; }

void Session::set_max_body_bytes(std::uint64_t bytes) { max_body_bytes_ = bytes; }

void Session::abort() {
  aborted_ = true;
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::shared_ptr<Session> open_session(const Text& agent, int access_type) {
  if (access_type != kOpenTypePreconfig && access_type != kOpenTypeDirect &&
      access_type != kOpenTypePreconfigNoAutoproxy)
    return nullptr;
  detail::ensure_curl_initialised();
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  std::shared_ptr<Session> session(new Session());
  session->multi_ = multi;
  session->agent_ = agent;
  session->access_type_ = access_type;
  return session;
}

UrlHandle::UrlHandle(std::shared_ptr<Session> session)
    : session_(std::move(session)), state_(std::make_unique<State>()) {}

UrlHandle::~UrlHandle() {
  if (state_->easy) {
    if (state_->attached) curl_multi_remove_handle(static_cast<CURLM*>(session_->multi_), state_->easy);
    curl_easy_cleanup(state_->easy);
  }
  curl_slist_free_all(state_->headers);
}

// One step of the transfer: let libcurl work, note its end, and when nothing came
// wait up to `wait_ms` for the sockets. False when the transfer must stop (abort,
// time-out); the reason is left in the state.
bool UrlHandle::drive(long wait_ms) {
  State& s = *state_;
  auto* multi = static_cast<CURLM*>(session_->multi_);
  if (session_->aborted()) {
    s.fail(CURLE_ABORTED_BY_CALLBACK);
    return false;
  }
  int running = 0;
  if (curl_multi_perform(multi, &running) != CURLM_OK) {
    s.fail(CURLE_FAILED_INIT);
    return false;
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == s.easy) {
      s.done = true;
      s.result = message->data.result;
    }
  }
  if (s.done) return true;
  const long receive_ms = session_->receive_ms_;
  if (s.transfer.connection_ready() && receive_ms > 0 && s.transfer.idle_ms() > receive_ms) {
    s.fail(CURLE_OPERATION_TIMEDOUT);
    return false;
  }
  if (s.pending.size() == s.pending_pos && !s.paused)
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  return true;
}

long UrlHandle::read(void* buffer, std::size_t size) {
  State& s = *state_;
  if (size == 0) return 0;
  for (;;) {
    const std::size_t available = s.pending.size() - s.pending_pos;
    if (available > 0) {
      const std::size_t n = std::min(size, available);
      std::memcpy(buffer, s.pending.data() + s.pending_pos, n);
      s.pending_pos += n;
      return static_cast<long>(n);
    }
    s.pending.clear();
    s.pending_pos = 0;
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.easy, CURLPAUSE_CONT);  // may hand over the held piece at once
      continue;
    }
    if (s.done) return s.result == CURLE_OK ? 0 : -1;
    if (!drive(kPollSliceMs)) return -1;
  }
}

// Running out of memory anywhere in here is an answer that did not come.
std::unique_ptr<UrlHandle> open_url(const std::shared_ptr<Session>& session, const Text& url, std::string_view headers,
                                    unsigned flags) try {
  if (!session || url.empty() || session->aborted()) return nullptr;
  std::unique_ptr<UrlHandle> handle(new UrlHandle(session));
  UrlHandle::State& s = *handle->state_;
  s.easy = curl_easy_init();
  if (!s.easy) return nullptr;
  CURL* easy = s.easy;

  std::vector<std::string> lines;
  for (const Text& line : split(headers, "\r\n")) {
    if (!line.empty() && curl_support::is_header_value(line)) lines.push_back(line);
  }
  if ((flags & kFlagReload) && !block_has(lines, "Cache-Control")) lines.emplace_back("Cache-Control: no-cache");
  if ((flags & kFlagPragmaNoCache) && !block_has(lines, "Pragma")) lines.emplace_back("Pragma: no-cache");
  if (!block_has(lines, "Accept")) lines.emplace_back("Accept:");  // libcurl's own Accept is not ours
  for (const auto& line : lines) s.headers = curl_slist_append(s.headers, line.c_str());

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_support::restrict_protocols(easy, url);
  curl_support::apply_tls_trust(easy, settings::ca_file());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, session->agent().c_str());  // unless the block names one
  // A block that offers compressed answers gets them undone, so the bytes read are
  // the resource itself (the block's own Accept-Encoding line is what is sent).
  const bool decoding = block_has(lines, "Accept-Encoding");
  if (decoding) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (session->access_type_ == kOpenTypeDirect) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // The reader's loop (drive) watches for progress; libcurl bounds the connection
  // phase and the whole transfer.
  s.transfer.attach(easy, false);
  detail::CurlTransfer::Limits limits;
  limits.max_head_bytes = Session::kMaxHeaderBytes;
  limits.max_body_bytes = session->max_body_bytes_;
  limits.refuse_announced = false;  // an announced length is checked below, once the head is final
  limits.connection_phase_ms = net::connection_phase_ms(0, session->connect_ms_);
  limits.deadline_ms = session->deadline_ms_;
  limits.receive_ms = session->receive_ms_;
  UrlHandle::State* state = &s;
  s.transfer.on_head_complete([state](const detail::AnswerHead& head) { state->head_complete(head); });
  s.transfer.begin(
      limits, [state](const char* data, std::size_t n) { return state->keep(data, n); }, false, url.c_str());

  if (curl_multi_add_handle(static_cast<CURLM*>(session->multi_), easy) != CURLM_OK) return nullptr;
  s.attached = true;

  // The head must be complete by its deadline, however slowly it comes.
  const auto head_deadline = Clock::now() + std::chrono::milliseconds(net::deadlines().answer_head_ms);
  while (!s.headers_final && !s.done) {
    if (Clock::now() >= head_deadline) return nullptr;
    if (!handle->drive(kPollSliceMs)) return nullptr;
  }
  if (s.done && s.result != CURLE_OK) return nullptr;
  if (!s.headers_final) {  // finished without a final block (should not happen): take what libcurl saw
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    s.final_status = code;
    s.final_lines = s.transfer.head().lines;
  }
  if (s.final_status == 0) return nullptr;
  handle->status_ = static_cast<int>(s.final_status);
  for (const auto& line : s.final_lines) {
    if (!line_names(line, "Content-Length")) continue;
    const std::string value = trim(line.substr(std::strlen("Content-Length:")));
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == '\0' && value[0] != '-') handle->content_length_ = n;
  }
  // The Content-Length of an encoded answer counts the compressed bytes, not the
  // unpacked ones that read() hands out: their size is unknown.
  if (decoding) {
    for (const auto& line : s.final_lines) {
      if (!line_names(line, "Content-Encoding")) continue;
      const std::string coding = trim(line.substr(std::strlen("Content-Encoding:")));
      if (!coding.empty() && strcasecmp(coding.c_str(), "identity") != 0) handle->content_length_.reset();
    }
  }
  const std::uint64_t max_body = session->max_body_bytes_;
  if (max_body > 0 && handle->content_length_ && *handle->content_length_ > max_body) return nullptr;
  return handle;
} catch (const std::bad_alloc&) {
  return nullptr;
}

namespace {

FetchResult fetch(const Text& url, const Text& agent, long timeout_ms, std::size_t max_bytes) {
  FetchResult result;
  auto session = open_session(agent, kOpenTypePreconfig);
  if (!session) return result;
  if (timeout_ms <= 0) timeout_ms = net::deadlines().fetch_ms;
  session->set_timeouts(timeout_ms, timeout_ms);
  session->set_deadline(timeout_ms);
  // The limit is watched here rather than by the session, so that an answer over
  // it can be told from one that did not come.
  auto handle = open_url(session, url, {}, kFlagsUncached | kFlagNoCookies);
  if (!handle) return result;
  if (handle->content_length() && *handle->content_length() > max_bytes) {
    result.too_large = true;
    return result;
  }
  std::vector<std::uint8_t> block(16 * 1024);
  Bytes body;
  for (;;) {
    const long n = handle->read(block.data(), block.size());
    if (n < 0) return result;
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - body.size()) {
      result.too_large = true;
      return result;
    }
    body.insert(body.end(), block.begin(), block.begin() + n);
  }
  result.status = handle->status();
  result.body = std::move(body);
  return result;
}

}  // namespace

FetchResult fetch_uncached(const Text& url, const Text& agent, long timeout_ms, std::size_t max_bytes) {
  try {
    return fetch(url, agent, timeout_ms, max_bytes);
  } catch (const std::bad_alloc&) {
    return {};  // no answer
  }
}

}  // namespace rd::internet
