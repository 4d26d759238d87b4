// SPDX-License-Identifier: MIT
// The update download: download_to_file fetching a 50 MB file from the demo server,
// against `curl -o` of the same address, in one run. Goal: at least 0.8 x curl's
// throughput. The last line printed is the ratio (BM_PairedWithCurl).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "update/download.h"
#include "bench_support.h"
#include "demo_server_process.h"
#include "update/update_info.h"
#include "platform/internet.h"
#include "platform/process_launch.h"

namespace {

namespace fs = std::filesystem;

// The exact size that both download routes must produce; 50 × 1024 × 1024 = 52,428,800 bytes, a
// multiple of 8, so the fill loop in set_up writes every byte.
constexpr std::size_t kFileSize = 50u * 1024 * 1024;

// State shared by set_up, every benchmark and tear_down; `error` holds the reason main reports
// when set_up fails.
struct Fixture {
  fs::path dir;
  std::unique_ptr<rd::bench::DemoServerProcess> server;
  std::string url;
  std::string error;
};
Fixture g;

// Starts the demo server publishing a 50 MB file and finds its download address.
bool set_up() {
  // The process id in the folder name keeps two runs on one machine from sharing files.
  g.dir = fs::temp_directory_path() / ("rd_download_bench_" + std::to_string(::getpid()));
  fs::create_directories(g.dir / "data");
  {
    // A fixed seed writes the same 50 MiB every run, so runs compare the same content.
    std::mt19937_64 rng(42);
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream((g.dir / "big.bin").string(), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The server publishes big.bin as version 2.4; ready() is false if it printed no ready line
  // within 30 s.
  g.server = std::make_unique<rd::bench::DemoServerProcess>(
      RD_DEMO_SERVER_BIN, (g.dir / "data").string(),
      std::vector<std::string>{"--publish-version", "2.4", "--publish-file", (g.dir / "big.bin").string()});
  if (!g.server->ready()) {
    g.error = "demo-server did not come up (" RD_DEMO_SERVER_BIN ")";
    return false;
  }
  // The download address is not built here but read from the update text the server serves at its
  // update_url.
  const auto text = rd::internet::fetch_uncached(g.server->field("update_url"));
  g.url = rd::read_update_info(rd::to_text(text.body)).download_url;
  if (g.url.empty()) g.error = "no download address in the update text";
  return !g.url.empty();
}

// The server is stopped (SIGTERM and waited for) before its data folder is removed.
void tear_down() {
  g.server.reset();
  fs::remove_all(g.dir);
}

// A run counts only when download_to_file returns 0 and wrote exactly kFileSize bytes.
bool download_once(const std::string& target, const rd::DownloadHooks& hooks) {
  rd::DownloadStats stats;
  return rd::download_to_file(g.url, target, hooks, &stats) == 0 && stats.written == kFileSize;
}

// With -f, curl exits non-zero on an HTTP error status, and the size check catches a short file.
bool curl_once(const std::string& target) {
  return rd::run_hidden_and_wait("/usr/bin/curl", {"-s", "-f", "-o", target, g.url}) == 0 &&
         fs::file_size(target) == kFileSize;
}

// The progress hook only counts calls, so reporting costs the download almost nothing.
rd::DownloadHooks quiet_hooks(std::uint64_t* reports) {
  rd::DownloadHooks hooks;
  hooks.progress = [reports](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { ++*reports; };
  return hooks;
}

void BM_DownloadToFile(benchmark::State& state) {
  const std::string target = (g.dir / "update.exe.tmp").string();
  std::uint64_t reports = 0;
  const auto hooks = quiet_hooks(&reports);
  for (auto _ : state) {
    if (!download_once(target, hooks)) {
      state.SkipWithError("download failed");
      break;
    }
  }
  // Five iterations report 5 × 52,428,800 = 262,144,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  // kAvgIterations turns the total into progress reports per download.
  state.counters["reports"] = benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
}

void BM_CurlDashO(benchmark::State& state) {
  const std::string target = (g.dir / "curl.out").string();
  for (auto _ : state) {
    if (!curl_once(target)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The comparison itself: one download of each per iteration, in turns (which goes
// first alternates), so that the load of the shared machine at that moment weighs
// on both alike. The ratio is the median over the pairs of curl's time over ours.
double g_ratio = 0;
rd::bench::Spread g_spread;  // of the paired runs' ratios
double g_ours_mbps = 0;
double g_curl_mbps = 0;
void BM_PairedWithCurl(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string ours_target = (g.dir / "update.exe.tmp").string();
  const std::string curl_target = (g.dir / "curl.out").string();
  std::uint64_t reports = 0;
  const auto hooks = quiet_hooks(&reports);
  std::vector<double> ratios;
  double ours_total = 0, curl_total = 0;
  for (auto _ : state) {
    double ours = 0, curl = 0;
    for (int turn = 0; turn < 2; ++turn) {
      // Even pairs run ours then curl, odd pairs curl then ours: pair 0 is ours first, pair 1 curl
      // first, and so on.
      const bool ours_now = (turn == 0) == (ratios.size() % 2 == 0);
      const auto t0 = Clock::now();
      const bool ok = ours_now ? download_once(ours_target, hooks) : curl_once(curl_target);
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!ok) {
        state.SkipWithError("a download failed");
        // Returning leaves g_ratio at 0, so main reports the measure as not measured.
        return;
      }
      (ours_now ? ours : curl) = seconds;
    }
    // Curl's time over ours is a speed ratio: curl 2.0 s against ours 2.5 s gives 0.8, exactly the
    // goal.
    ratios.push_back(curl / ours);
    ours_total += ours;
    curl_total += curl;
    // Under manual time the benchmark's own figure is our download alone; curl's time feeds only
    // the counters.
    state.SetIterationTime(ours);
  }
  g_spread = rd::bench::spread_of(ratios);
  g_ratio = g_spread.median;
  // The MiB moved by each side over all pairs; 15 pairs move 750 MiB each.
  const double mb = static_cast<double>(kFileSize) / 1048576.0 * static_cast<double>(ratios.size());
  g_ours_mbps = mb / ours_total;
  g_curl_mbps = mb / curl_total;
  state.counters["ours_MBps"] = g_ours_mbps;
  state.counters["curl_MBps"] = g_curl_mbps;
  state.counters["ratio_median"] = g_ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_DownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlDashO)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The paired run takes 15 pairs for the median; the separate runs take 5 each.
BENCHMARK(BM_PairedWithCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!set_up()) {
    std::fprintf(stderr, "download_bench: %s\n", g.error.c_str());
    rd::bench::print_not_measured("update_download_50MB", ">=", 0.8, g.error);
    tear_down();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  // g_ratio is positive only when the paired benchmark ran to its end; a filter or a failed
  // download leaves it at 0.
  if (g_ratio > 0) {
    std::printf("download_to_file against curl -o, median of paired runs: %.2f x (goal >= 0.8), quartiles %.2f..%.2f\n",
                g_ratio, g_spread.q1, g_spread.q3);
    // Throughputs are shown for context; `met` compares the median ratio against 0.8.
    rd::bench::print_result("update_download_50MB", g_ours_mbps, g_curl_mbps, "MiB/s", g_ratio, ">=", 0.8, "curl-o",
                            &g_spread);
  } else {
    rd::bench::print_not_measured("update_download_50MB", ">=", 0.8, "the paired downloads did not finish");
  }
  // The server is stopped and the files removed before benchmark shutdown and before the exit
  // status is taken.
  tear_down();
  benchmark::Shutdown();
  return rd::bench::exit_status();
}
