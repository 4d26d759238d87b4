// SPDX-License-Identifier: MIT
#include "update/download.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/internet.h"
#include "platform/process.h"

namespace rd {

Text download_failure_message(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::Session:
      return utf8_to_gbk("Internet连接错误!");
    case DownloadFailure::OpenUrl:
      return utf8_to_gbk("不能打开该URL!");
    case DownloadFailure::LocalFile:
      return utf8_to_gbk("不能打开本地的文件!");
    case DownloadFailure::Read:
      return utf8_to_gbk("读文件出错!");
    case DownloadFailure::TooLarge:
      return utf8_to_gbk("更新文件超出大小上限，已取消更新。");
    case DownloadFailure::TooSlow:
      return utf8_to_gbk("更新下载过慢或已中断，已取消更新。");
  }
  return {};
}

Text download_user_agent() { return "Agent" + std::to_string(system_uptime_ms()); }

namespace {

// Takes the digest on a thread of its own, so hashing overlaps the transfer instead
// of holding up the reads (which also drive the transfer). The download reads its
// blocks straight into a chunk, writes the chunk to the file with one call once it
// is full, and hands it over here without a copy; hashed chunks come back for
// reuse. At most kQueued chunks wait, so memory stays bounded when the hashing
// falls behind. Without a thread it hashes in place.
class DigestPipe {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;  // a chunk is written and handed over once this full

  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;  // room for kChunk and one more block
    std::size_t size = 0;
  };

  DigestPipe() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: hash in place.
    }
  }
  ~DigestPipe() { stop(); }
  DigestPipe(const DigestPipe&) = delete;
  DigestPipe& operator=(const DigestPipe&) = delete;

  // An empty chunk: one the thread is done with, or a new one.
  Chunk empty_chunk() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        Chunk chunk = std::move(spare_.back());
        spare_.pop_back();
        chunk.size = 0;
        return chunk;
      }
    }
    return Chunk{std::make_unique_for_overwrite<unsigned char[]>(kChunk + kDownloadBlockSize), 0};
  }

  void add(Chunk chunk) {
    if (chunk.size == 0) return;
    if (!thread_.joinable()) {
      digest_.add(chunk.bytes.get(), chunk.size);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(chunk));
    ready_.notify_one();
  }

  UpdateDigest::Value finish() {
    stop();
    return digest_.finish();
  }

 private:
  static constexpr std::size_t kQueued = 4;

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

  void run() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;  // done, and everything handed over is hashed
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      digest_.add(chunk.bytes.get(), chunk.size);
      std::lock_guard<std::mutex> lock(mutex_);
      spare_.push_back(std::move(chunk));
    }
  }

  UpdateDigest digest_;  // used by the thread until it is joined
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Chunk> queue_;
  std::vector<Chunk> spare_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

void DownloadControl::attach(std::shared_ptr<internet::Session> session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_ = std::move(session);
  if (stopped_ && session_) session_->abort();
}

void DownloadControl::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (session_) session_->abort();
}

int download_to_file(const Text& url, const std::string& target, const DownloadHooks& hooks, DownloadStats* stats) {
  DownloadControl* control = hooks.control;
  auto stopped = [control] { return control && control->stopped(); };
  // Whatever stops the download leaves no file that could be taken for the update
  // (the next attempt starts again at byte 0 anyway).
  auto discard = [&target] {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec)))
      std::filesystem::remove(target, ec);
  };
  auto fail = [&](DownloadFailure f, int code) {
    discard();
    if (stopped()) return -5;  // the program is being ended on purpose: nothing to report
    if (hooks.fail) hooks.fail(f);
    return code;
  };
  DownloadStats local;
  DownloadStats& st = stats ? *stats : local;
  st = {};
  const std::uint64_t limit = hooks.published_size ? std::min(*hooks.published_size, hooks.max_bytes) : hooks.max_bytes;

  unsigned flags = 0;
  internet::get_connected_state(&flags);
  const int access =
      (flags & internet::kConnectionProxy) ? internet::kOpenTypePreconfig : internet::kOpenTypePreconfigNoAutoproxy;
  std::shared_ptr<internet::Session> session = internet::open_session(download_user_agent(), access);
  if (!session) return fail(DownloadFailure::Session, -1);
  // No byte for the stall limit ends a read; the rate is watched below.
  if (hooks.stall_limit_ms > 0) session->set_timeouts(60000, hooks.stall_limit_ms);
  if (control) control->attach(session);
  // The control lets go of the session when the download ends, so its connection
  // closes then and not at the next download.
  struct Detach {
    DownloadControl* control;
    ~Detach() {
      if (control) control->attach(nullptr);
    }
  } detach{control};

  auto handle = internet::open_url(session, url, kDownloadHeaders, internet::kFlagsUncached);
  // An error page is not the file asked for.
  if (!handle || handle->status() >= 400) return fail(DownloadFailure::OpenUrl, -2);
  // Announced too large: refused before a byte is stored.
  const std::optional<std::uint64_t> length = handle->content_length();
  if (length && *length > limit) return fail(DownloadFailure::TooLarge, -6);

  std::FILE* file = std::fopen(target.c_str(), "wb");
  if (!file) return fail(DownloadFailure::LocalFile, -3);
  // The blocks gather in chunks, each written with one call: no buffer of the
  // stream's own copies them again.
  std::setvbuf(file, nullptr, _IONBF, 0);
  if (hooks.file_changed) hooks.file_changed(file);
  auto close_file = [&] {
    const bool ok = std::fclose(file) == 0;
    if (hooks.file_changed) hooks.file_changed(nullptr);
    return ok;
  };

  st.total = length ? *length : hooks.published_size.value_or(0);
  DigestPipe digest;
  DigestPipe::Chunk chunk = digest.empty_chunk();
  // Writes the chunk's blocks and hands them to the digest; false when the file
  // does not take them.
  auto write_chunk = [&] {
    if (std::fwrite(chunk.bytes.get(), 1, chunk.size, file) != chunk.size) return false;
    digest.add(std::move(chunk));
    chunk = digest.empty_chunk();
    return true;
  };
  const std::uint64_t start = system_uptime_ms();
  // The rate window: when it began and the bytes written by then.
  std::uint64_t window_start = start;
  std::uint64_t window_bytes = 0;
  std::uint64_t last_byte_at = start;
  auto crawling = [&](std::uint64_t now) {
    if (hooks.minimum_rate == 0 || hooks.rate_window_ms <= 0) return false;
    const std::uint64_t span = now - window_start;
    if (span < static_cast<std::uint64_t>(hooks.rate_window_ms)) return false;
    if ((st.written - window_bytes) * 1000 < hooks.minimum_rate * span) return true;
    window_start = now;  // this window kept the pace: the next one starts
    window_bytes = st.written;
    return false;
  };
  for (;;) {
    // One block, read into the chunk's free end.
    const long n = handle->read(chunk.bytes.get() + chunk.size, kDownloadBlockSize);
    if (n < 0) {
      close_file();
      // A read that failed after the stall limit without a byte: the host stopped.
      const bool stalled = hooks.stall_limit_ms > 0 &&
                           system_uptime_ms() - last_byte_at >= static_cast<std::uint64_t>(hooks.stall_limit_ms);
      return stalled ? fail(DownloadFailure::TooSlow, -7) : fail(DownloadFailure::Read, -4);
    }
    if (n == 0) {
      handle.reset();
      session.reset();
      if (!write_chunk() || !close_file()) return fail(DownloadFailure::LocalFile, -3);
      st.sha256 = digest.finish();
      return 0;
    }
    if (static_cast<std::uint64_t>(n) > limit - st.written) {
      close_file();
      return fail(DownloadFailure::TooLarge, -6);
    }
    chunk.size += static_cast<std::size_t>(n);
    if (chunk.size >= DigestPipe::kChunk && !write_chunk()) {
      close_file();
      return fail(DownloadFailure::LocalFile, -3);
    }
    st.written += static_cast<std::uint64_t>(n);
    const std::uint64_t now = system_uptime_ms();
    last_byte_at = now;
    std::uint64_t elapsed = now - start;
    if (elapsed == 0) elapsed = 10;
    if (hooks.progress) hooks.progress(st.total, st.written, elapsed, st.written);
    if (crawling(now)) {
      close_file();
      return fail(DownloadFailure::TooSlow, -7);
    }
  }
}

}  // namespace rd
