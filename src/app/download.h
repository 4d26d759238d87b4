#pragma once
// The update download: the new executable fetched through the Internet layer into
// a file, block by block, with a progress report after every block.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/text.h"

namespace rd::internet {
class Session;
}

namespace rd::app {

// The header block every download request carries, exactly.
inline constexpr char kDownloadHeaders[] =
    "Accept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
    "User-Agent: Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)";
inline constexpr std::size_t kDownloadBlockSize = 10240;

enum class DownloadFailure { Session, OpenUrl, LocalFile, Read };

// The message of each failure, code page 936: "Internet连接错误!", "不能打开该URL!",
// "不能打开本地的文件!", "读文件出错!".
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
};

struct DownloadStats {
  std::uint64_t total = 0;    // the Content-Length, 0 when none came
  std::uint64_t written = 0;  // bytes written to the file
};

// Downloads `url` into `target` (created or truncated). 0 after a complete
// download; a failure is reported through hooks.fail, and when that returns the
// result is negative (-1 session, -2 URL, -3 local file, -4 read); -5 when stopped
// through the control.
int download_to_file(const Text& url, const std::string& target, const DownloadHooks& hooks,
                     DownloadStats* stats = nullptr);

}  // namespace rd::app
