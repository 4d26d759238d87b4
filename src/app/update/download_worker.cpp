// SPDX-License-Identifier: MIT
#include "app/update/download_worker.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/session/session.h"
#include "update/download.h"
#include "update/download_progress.h"
#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "update/swap_script.h"
#include "app/ui/ui_services.h"
#include "update/update_info.h"
#include "app/update/update_trace.h"
#include "platform/process_launch.h"
#include "platform/settings.h"
#include "platform/update_signature.h"

namespace rd::app {
namespace {

// Runs `f` on the GUI thread with the window, if it still exists. Calls keep their
// order.
struct Target {
  QPointer<QWidget> window;
  DownloadView* view = nullptr;  // lives as long as `window`
};

template <class F>
void on_window(const Target& target, F f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  post_to_gui_thread(app, [target, f]() mutable {
    if (target.window && target.view) f(*target.view);
  });
}

// A download fast enough to outrun the screen would queue thousands of repaints;
// only the newest view waits for the GUI thread, the ones it overtook are dropped.
class ProgressPoster : public std::enable_shared_from_this<ProgressPoster> {
 public:
  explicit ProgressPoster(Target target) : target_(std::move(target)) {}
  void post(ProgressView view) {
    bool queue = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue = !pending_.has_value();
      pending_ = std::move(view);
    }
    if (!queue) return;
    auto self = shared_from_this();
    on_window(target_, [self](DownloadView& w) {
      std::optional<ProgressView> v;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        v.swap(self->pending_);
      }
      if (v) w.show_progress(*v);
    });
  }

 private:
  Target target_;
  std::mutex mutex_;
  std::optional<ProgressView> pending_;
};

constexpr char kVerificationFailedMessage[] = "更新文件校验失败，已取消更新。";
constexpr char kUnnamableExecutableMessage[] =
    "程序的文件名含有更新脚本无法写入的字符，无法自动更新。请将程序改名后重新运行。";
constexpr char kSwapNotStartedMessage[] = "无法启动更新程序，更新未完成，当前版本保持不变。";
constexpr char kWorkerFailedMessage[] = "更新时发生内部错误，已取消更新。";

// The failure boxes of the download: OK button, no icon.
void report(const QString& text) { message_box({text, QStringLiteral("信息："), BoxIcon::None, BoxButtons::Ok}); }

}  // namespace

DownloadControl& download_control() {
  static DownloadControl control;
  return control;
}

void stop_download_worker(Session& session) {
  DownloadControl& control = download_control();
  std::lock_guard<std::mutex> lock(control.step_mutex());
  control.stop();
  session.update().stop_download = true;
}

namespace {

// Removes what an update that will not happen left beside the executable.
void discard_update_files(const std::string& directory) {
  std::error_code ec;
  for (const char* name : {kDownloadFileName, kSwapScriptName}) {
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  }
}

void run_download(Session& session, const Target& window) {
  UpdateEnvironment& env = session.update_environment();
  UpdateState& state = session.update();
  DownloadControl& control = download_control();
  const std::string directory = env.directory();
  const std::string target = directory + "/" + kDownloadFileName;
  const std::string exe_name = env.exe_name();

  // The swap script must be able to name the executable; found out now, before
  // anything is downloaded, rather than after.
  if (!swap_script_text(exe_name)) {
    update_trace(QStringLiteral("unnamable executable"));
    report(QString::fromUtf8(kUnnamableExecutableMessage));
    env.end_program();
    return;
  }

  const UpdateInfo info = read_update_info(state.update_info);
  auto poster = std::make_shared<ProgressPoster>(window);
  DownloadHooks hooks;
  hooks.control = &control;
  hooks.published_size = info.published_size;
  hooks.progress = [poster](std::uint64_t total, std::uint64_t written, std::uint64_t ms, std::uint64_t run) {
    poster->post(progress_view(total, written, ms, run));
  };
  hooks.fail = [&env](DownloadFailure failure) {
    update_trace(QStringLiteral("download failed"));
    report(qstr(download_failure_message(failure)));
    env.end_program();
  };
  hooks.file_changed = [&state](std::FILE* file) { state.download_file = file; };

  DownloadStats stats;
  if (download_to_file(state.download_url, target, hooks, &stats) != 0) return;  // reported and ended, or stopped

  // Nothing unchecked is ever started: the file must be whole and its digest signed
  // by the vendor together with the version offered and the file's name, so an
  // older genuine file cannot pass for this version.
  const bool whole = stats.total == 0 || stats.written == stats.total;
  if (!whole || !verify_update_statement(info.version, download_file_name(state.download_url), stats.sha256,
                                         settings::update_public_key(), info.signature)) {
    std::remove(target.c_str());
    if (control.stopped()) return;
    update_trace(QStringLiteral("verification failed"));
    report(QString::fromUtf8(kVerificationFailedMessage));
    env.end_program();
    return;
  }

  on_window(window, [](DownloadView& w) { w.hide_speed_and_size(); });
  for (int seconds = 3; seconds >= 1; --seconds) {
    on_window(window, [seconds](DownloadView& w) { w.show_countdown(seconds); });
    std::this_thread::sleep_for(std::chrono::milliseconds(env.countdown_step_ms));
    if (control.stopped()) {
      std::remove(target.c_str());
      return;
    }
  }

  pid_t script = -1;
  {
    // A confirmed close either comes before this (and nothing is swapped) or after
    // the script has started (and the script ends the program).
    std::lock_guard<std::mutex> lock(control.step_mutex());
    if (control.stopped()) {
      std::remove(target.c_str());
      return;
    }
    ::chmod(target.c_str(), 0755);
    if (write_swap_script(directory, exe_name)) {
      update_trace(QStringLiteral("swap"));
      script = env.start_script(directory, kSwapScriptName);
    }
  }
  if (script <= 0) {
    // The user must learn that the old version stays, and nothing half-done may
    // remain for a later start to trip over.
    discard_update_files(directory);
    update_trace(QStringLiteral("swap not started"));
    report(QString::fromUtf8(kSwapNotStartedMessage));
    env.end_program();
    return;
  }
  // The script's second line ends this program, so this wait normally never returns.
  wait_for_process(script);
  env.end_program();
}

}  // namespace

void download_worker(Session& session, QPointer<QWidget> widget, DownloadView* view) {
  const Target window{widget, view};
  BoxOwnerScope owner(widget);
  // A thread that lets an exception escape ends the process without a word; any
  // failure here (memory running out among them) is one more failed update.
  try {
    run_download(session, window);
    return;
  } catch (const std::exception&) {
  } catch (...) {
  }
  try {
    discard_update_files(session.update_environment().directory());
    update_trace(QStringLiteral("worker failed"));
    report(QString::fromUtf8(kWorkerFailedMessage));
  } catch (...) {
  }
  session.update_environment().end_program();
}

}  // namespace rd::app
