#include "app/download_worker.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_state.h"
#include "app/download.h"
#include "app/download_progress.h"
#include "app/gui_thread.h"
#include "app/qt_text.h"
#include "app/swap_script.h"
#include "app/ui_services.h"
#include "app/update_environment.h"
#include "app/update_info.h"
#include "app/update_test_hooks.h"
#include "app/update_window.h"
#include "platform/process_launch.h"
#include "platform/settings.h"
#include "platform/update_signature.h"

namespace rd::app {
namespace {

// Runs `f` on the GUI thread with the window, if it still exists. Calls keep their
// order.
template <class F>
void on_window(const QPointer<UpdateWindow>& window, F f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  post_to_gui_thread(app, [window, f]() mutable {
    if (window) f(*window);
  });
}

// A download fast enough to outrun the screen would queue thousands of repaints;
// only the newest view waits for the GUI thread, the ones it overtook are dropped.
class ProgressPoster : public std::enable_shared_from_this<ProgressPoster> {
 public:
  explicit ProgressPoster(QPointer<UpdateWindow> window) : window_(std::move(window)) {}
  void post(ProgressView view) {
    bool queue = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue = !pending_.has_value();
      pending_ = std::move(view);
    }
    if (!queue) return;
    auto self = shared_from_this();
    on_window(window_, [self](UpdateWindow& w) {
      std::optional<ProgressView> v;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        v.swap(self->pending_);
      }
      if (v) w.show_progress(*v);
    });
  }

 private:
  QPointer<UpdateWindow> window_;
  std::mutex mutex_;
  std::optional<ProgressView> pending_;
};

// The failure boxes of the download: OK button, no icon.
void report(const QString& text) { message_box({text, QStringLiteral("信息："), BoxIcon::None, BoxButtons::Ok}); }

}  // namespace

DownloadControl& download_control() {
  static DownloadControl control;
  return control;
}

void stop_download_worker() {
  DownloadControl& control = download_control();
  std::lock_guard<std::mutex> lock(control.step_mutex());
  control.stop();
  update_state().stop_download = true;
}

void download_worker(QPointer<UpdateWindow> window) {
  UpdateEnvironment& env = update_environment();
  UpdateState& state = update_state();
  DownloadControl& control = download_control();
  const std::string directory = env.directory();
  const std::string target = directory + "/" + kDownloadFileName;

  auto poster = std::make_shared<ProgressPoster>(window);
  DownloadHooks hooks;
  hooks.control = &control;
  hooks.progress = [poster](std::uint64_t total, std::uint64_t written, std::uint64_t ms, std::uint64_t run) {
    poster->post(progress_view(total, written, ms, run));
  };
  hooks.fail = [&env](DownloadFailure failure) {
    report(qstr(download_failure_message(failure)));
    env.end_program();
  };
  hooks.file_changed = [&state](std::FILE* file) { state.download_file = file; };

  DownloadStats stats;
  if (download_to_file(state.download_url, target, hooks, &stats) != 0) return;  // reported and ended, or stopped

  // Nothing unchecked is ever started: the file must be whole and carry the
  // vendor's signature.
  const UpdateInfo info = read_update_info(state.update_info);
  const bool whole = stats.total == 0 || stats.written == stats.total;
  if (!whole || !verify_update_file(target, settings::update_public_key(), info.signature)) {
    std::remove(target.c_str());
    if (control.stopped()) return;
    update_trace(QStringLiteral("verification failed"));
    report(QStringLiteral("更新文件校验失败，已取消更新。"));
    env.end_program();
    return;
  }

  on_window(window, [](UpdateWindow& w) { w.hide_speed_and_size(); });
  for (int seconds = 3; seconds >= 1; --seconds) {
    on_window(window, [seconds](UpdateWindow& w) { w.show_countdown(seconds); });
    std::this_thread::sleep_for(std::chrono::milliseconds(env.countdown_step_ms));
    if (control.stopped()) return;
  }

  pid_t script = -1;
  {
    // A confirmed close either comes before this (and nothing is swapped) or after
    // the script has started (and the script ends the program).
    std::lock_guard<std::mutex> lock(control.step_mutex());
    if (control.stopped()) return;
    ::chmod(target.c_str(), 0755);
    if (write_swap_script(directory, env.exe_name())) {
      update_trace(QStringLiteral("swap"));
      script = env.start_script(directory, kSwapScriptName);
    } else {
      // A name no script can hold: leave the program as it is.
      std::remove(target.c_str());
    }
  }
  // The script's second line ends this program, so this wait normally never returns.
  if (script > 0) wait_for_process(script);
  env.end_program();
}

}  // namespace rd::app
