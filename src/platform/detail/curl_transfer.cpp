// SPDX-License-Identifier: MIT
#include "platform/detail/curl_transfer.h"

#include <new>

namespace rd::detail {
namespace {

// True when the line begins with `name` followed at once by a colon, letters compared without
// regard to case, so "location: x" matches "Location" while "Location : x", or a line no longer
// than the name, does not.
bool names(std::string_view line, std::string_view name) {
  // The size check comes first so that line[name.size()] is always in range.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto a = static_cast<unsigned char>(line[i]);
    auto b = static_cast<unsigned char>(name[i]);
    // Only ASCII A to Z are folded, so the result never depends on the locale.
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// True for an empty value or one made only of spaces and tabs, so "Location:   " counts as naming
// no Location.
bool blank_value(std::string_view value) {
  for (const char c : value)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// "HTTP/1.1 200 OK": the code after the first blank, the reason after the second.
void read_status_line(AnswerHead& head, std::string_view line) {
  head.status_line.assign(line);
  const auto space = line.find(' ');
  // With no blank, the status stays 0 and only status_line is kept.
  if (space == std::string_view::npos) return;
  const std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::size_t i = 0;
  while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
  head.status = code;
  if (i < rest.size() && rest[i] == ' ') head.reason.assign(rest.substr(i + 1));
}

}  // namespace

// An unstarted block gives an empty string, and the closing blank line is added only once the
// block is complete, so a head still arriving is never shown as finished.
std::string AnswerHead::crlf_block() const {
  if (!started()) return {};
  std::string block = status_line + "\r\n";
  block += crlf_lines();
  if (complete) block += "\r\n";
  return block;
}

std::string AnswerHead::crlf_lines() const {
  std::string out;
  for (const auto& line : lines) out.append(line).append("\r\n");
  return out;
}

// Each callback gets this object as its user pointer, which is why the object must outlive the
// handle's transfers; without watch_progress, NOPROGRESS and the progress callback are left
// untouched.
void CurlTransfer::attach(CURL* easy, bool watch_progress) {
  easy_ = easy;
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, body_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, prereq_callback);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  if (watch_progress) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
}

void CurlTransfer::begin(const Limits& limits, BodySink sink, bool body_stays_in_origin, const char* url) {
  limits_ = limits;
  sink_ = std::move(sink);
  body_origin_.start(body_stays_in_origin, url);
  head_ = AnswerHead{};
  head_bytes_ = 0;
  body_bytes_ = 0;
  refused_ = stalled_ = connection_ready_ = false;
  // At -1 the baselines never equal a real count, so the first progress report always counts as
  // movement.
  last_up_ = last_down_ = -1;
  touch();

  // Zero or negative limits become 0, which libcurl reads as its default connect timeout and as no
  // overall timeout.
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limits.connection_phase_ms > 0 ? limits.connection_phase_ms : 0L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limits.deadline_ms > 0 ? limits.deadline_ms : 0L);
  // MAXFILESIZE acts only when a body limit is set and refuse_announced is on; 0 turns it off,
  // leaving take_body to count bytes as they arrive.
  const bool announced = limits.refuse_announced && limits.max_body_bytes > 0;
  curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announced ? limits.max_body_bytes : 0));
}

long long CurlTransfer::idle_ms(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress_).count();
}

std::size_t CurlTransfer::take_header(std::string_view line, std::size_t n) {
  touch();  // a header line is progress, however slowly the head comes
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const bool status_line = line.size() >= 5 && line.substr(0, 5) == "HTTP/";
  // A status line restarts the count for its block: with a 256 KiB limit, a 100 KiB interim head
  // followed by a 200 KiB final head passes, but 200 KiB of headers plus 100 KiB of trailers does
  // not.
  head_bytes_ = status_line ? n : head_bytes_ + n;  // trailers count against the limit too
  // Returning 0, less than the n given, makes libcurl end the transfer, and refused_ tells the
  // caller why.
  if (head_bytes_ > limits_.max_head_bytes) {
    refused_ = true;
    return 0;
  }
  if (status_line) {
    // A new status line drops the earlier block and its body count, so head() and body_bytes()
    // describe the latest block; new_block_ runs before the line is parsed.
    head_ = AnswerHead{};
    body_bytes_ = 0;
    if (new_block_) new_block_();
    read_status_line(head_, line);
  } else if (line.empty()) {
    // A second empty line, or one before any status line, changes nothing, so head_complete_ fires
    // at most once per block.
    if (head_.started() && !head_.complete) {
      head_.complete = true;
      if (head_complete_) head_complete_(head_);
    }
  } else if (!head_.complete) {  // lines after the block are trailers
    // substr(9) skips "Location:", the eight letters and the colon that names() has already
    // matched.
    if (names(line, "Location") && !blank_value(line.substr(9))) head_.has_location = true;
    head_.lines.emplace_back(line);
  }
  return n;
}

std::size_t CurlTransfer::take_body(const char* data, std::size_t n) {
  // A chunk that would cross the limit is refused whole: with a limit of 1000 and 900 taken, a
  // 200-byte chunk ends the transfer.
  if (limits_.max_body_bytes > 0 && body_bytes_ + n > limits_.max_body_bytes) {
    refused_ = true;
    return 0;
  }
  // Without a sink, the bytes are counted and dropped.
  const std::size_t taken = sink_ ? sink_(data, n) : n;
  // A paused chunk is neither counted nor taken as progress, since libcurl hands the same bytes
  // again later.
  if (taken == CURL_WRITEFUNC_PAUSE) return taken;
  body_bytes_ += n;
  touch();
  return taken;
}

// Returning less than given from a data callback makes libcurl end the transfer.
std::size_t CurlTransfer::header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<CurlTransfer*>(user);
  // The catch keeps bad_alloc from unwinding through libcurl's C frames and turns it into a
  // refusal.
  const std::size_t n = size * count;
  try {
    return t->take_header(std::string_view(data, n), n);
  } catch (const std::bad_alloc&) {
    t->refused_ = true;
    return 0;
  }
}

std::size_t CurlTransfer::body_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<CurlTransfer*>(user);
  try {
    return t->take_body(data, size * count);
  } catch (const std::bad_alloc&) {
    t->refused_ = true;
    return 0;
  }
}

// Called before every request libcurl sends, redirects included: the body never
// goes to another origin, and the no-progress watch starts once the connection is
// ready (the connection phase has a limit of its own).
int CurlTransfer::prereq_callback(void* user, char*, char*, int, int) {
  auto* t = static_cast<CurlTransfer*>(user);
  // A refused redirect aborts before the request goes out; otherwise the baselines are reset, so
  // the first report for this request counts as movement.
  if (!t->body_origin_.allows(t->easy_)) return CURL_PREREQFUNC_ABORT;
  t->connection_ready_ = true;
  t->last_up_ = t->last_down_ = -1;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

// The exchange is abandoned when nothing moved for longer than the limit of its
// phase (sending the body, or waiting for and reading the answer).
int CurlTransfer::progress_callback(void* user, curl_off_t, curl_off_t down_now, curl_off_t up_total,
                                    curl_off_t up_now) {
  auto* t = static_cast<CurlTransfer*>(user);
  // Until a request is ready, only the connection-phase timeout applies, so no stall is judged.
  if (!t->connection_ready_) return 0;
  const auto now = Clock::now();
  if (down_now != t->last_down_ || up_now != t->last_up_) {
    t->last_down_ = down_now;
    t->last_up_ = up_now;
    t->last_progress_ = now;
    return 0;
  }
  // Still sending while a known upload total is not reached; with nothing to send, or all of it
  // sent, the receive limit applies.
  const bool sending = up_total > 0 && up_now < up_total;
  const long limit = sending ? t->limits_.send_ms : t->limits_.receive_ms;
  if (limit <= 0) return 0;
  // A non-zero return makes libcurl abort the transfer, and stalled_ tells the caller the watch
  // ended it.
  if (t->idle_ms(now) >= limit) {
    t->stalled_ = true;
    return 1;
  }
  return 0;
}

}  // namespace rd::detail
