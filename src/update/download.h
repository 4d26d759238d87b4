// SPDX-License-Identifier: MIT
#pragma once
// The update download: the new executable fetched through the Internet layer into
// a file, block by block, with a progress report after every block.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/update_signature.h"

namespace rd::internet {
class Session;
}

namespace rd {

// The header block every download request carries, exactly.
inline constexpr char kDownloadHeaders[] =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
inline constexpr std::size_t kDownloadBlockSize = 10240;
// No download may grow beyond this, whatever the host sends or announces: the
// program is a few megabytes, and an endless answer must not fill the disk.
inline constexpr std::uint64_t kMaxDownloadBytes = 512ull * 1024 * 1024;

// A download must keep moving: no byte for kStallLimitMs, or less than
// kMinimumRateBytesPerSecond on average over any kRateWindowMs, ends it (a host
// dripping a byte a second would otherwise hold the update window for ever).
inline constexpr long kStallLimitMs = 30000;
inline constexpr std::uint64_t kMinimumRateBytesPerSecond = 1024;
inline constexpr long kRateWindowMs = 60000;

enum class DownloadFailure { Session, OpenUrl, LocalFile, Read, TooLarge, TooSlow };

// The message of each failure, code page 936: "Internet连接错误!", "不能打开该URL!",
// "不能打开本地的文件!", "读文件出错!", for a download over its limit
// "更新文件超出大小上限，已取消更新。", and for one that stalls or crawls
// "更新下载过慢或已中断，已取消更新。".
Text download_failure_message(DownloadFailure failure);

// "Agent" and the system's uptime in milliseconds.
Text download_user_agent();

// Lets another thread stop a running download at once: stop() aborts the transfer
// and every later one; the download then returns without reporting a failure.
class DownloadControl {
 public:
  void attach(std::shared_ptr<internet::Session> session);
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Held while a step that must not overlap a stop runs (starting the swap).
  std::mutex& step_mutex() { return step_mutex_; }

 private:
  std::mutex mutex_;
  std::mutex step_mutex_;
  std::shared_ptr<internet::Session> session_;
  std::atomic<bool> stopped_{false};
};

struct DownloadHooks {
  // After every block: total size (0 when unknown), bytes written, milliseconds
  // since the first read began (10 when 0), bytes downloaded in this run.
  std::function<void(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t)> progress;
  // Reports a failure; in the program it shows the message and ends the program,
  // so it does not return.
  std::function<void(DownloadFailure)> fail;
  // The target file while it is open (nullptr once it is closed).
  std::function<void(std::FILE*)> file_changed;
  DownloadControl* control = nullptr;
  // The size the update text announces, if any: the download may not exceed it,
  // and it stands for the total when the answer gives no usable Content-Length.
  std::optional<std::uint64_t> published_size;
  // The ceiling of every download (the published size only lowers it).
  std::uint64_t max_bytes = kMaxDownloadBytes;
  // The progress the download must keep up (tests shorten them).
  long stall_limit_ms = kStallLimitMs;
  std::uint64_t minimum_rate = kMinimumRateBytesPerSecond;  // bytes per second
  long rate_window_ms = kRateWindowMs;
};

struct DownloadStats {
  // The Content-Length; when none came, or it measured a compressed body that the
  // layer unpacks, the published size; 0 when neither is known.
  std::uint64_t total = 0;
  std::uint64_t written = 0;     // bytes written to the file
  UpdateDigest::Value sha256{};  // of the bytes written, once the download is complete
};

// Downloads `url` into `target` (created or truncated), taking the SHA-256 digest
// of the bytes as they are written. 0 after a complete download; a failure is
// reported through hooks.fail, and when that returns the result is negative (-1
// session, -2 URL, -3 local file, -4 read, -6 over the limit, -7 too slow); -5 when stopped
// through the control. After every failure and every stop, `target` is removed:
// no partial file stays behind.
int download_to_file(const Text& url, const std::string& target, const DownloadHooks& hooks,
                     DownloadStats* stats = nullptr);

}  // namespace rd
