// SPDX-License-Identifier: MIT
// What the benchmarks share: the one machine-readable line each prints per measure
// (scripts/bench gathers them into one table), and, for the HTTP benchmarks (define
// RD_BENCH_LOOPBACK before including), a loopback server, the interleaved runner and
// a reporter that keeps the medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace rd::bench {

// How many measures this program could not take.
inline int& not_measured_count() {
  static int count = 0;
  return count;
}

// A measure that could not be taken (its input unreadable, its peer unreachable, a
// failed or filtered-out run): one line that scripts/bench shows as "not measured"
// and never counts as met, and the program's exit status becomes non-zero.
//   RESULT measure=<name> goal=<op><g> met=not-measured
inline void print_not_measured(const std::string& measure, const char* op, double goal, const std::string& why) {
  ++not_measured_count();
  char goal_text[32] = "none";
  if (op[0] != '\0') std::snprintf(goal_text, sizeof goal_text, "%s%.2f", op, goal);
  std::printf("RESULT measure=%s goal=%s met=not-measured\n", measure.c_str(), goal_text);
  std::printf("%s: not measured (%s)\n", measure.c_str(), why.c_str());
  std::fflush(stdout);
}

// What main returns: non-zero when any measure was not taken.
inline int exit_status() { return not_measured_count() ? 1 : 0; }

// How the ratios of side-by-side pairs (ours and the peer measured one right
// after the other, alternating which goes first) are spread: their median, the
// quartiles and the extremes. A ratio from pairs is the median; the spread shows
// how far a busy machine moved it.
struct Spread {
  double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
  std::size_t pairs = 0;
};

// Quartiles by linear interpolation between the sorted values; empty: all zero.
inline Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    const double position = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - static_cast<double>(below));
  };
  s.median = at(0.5);
  s.q1 = at(0.25);
  s.q3 = at(0.75);
  s.min = values.front();
  s.max = values.back();
  s.pairs = values.size();
  return s;
}

// One line per measure:
//   RESULT measure=<name> ours=<x> peer=<y> unit=<u> ratio=<r> [spread=<q1>..<q3>] goal=<op><g> met=yes|no
// `ratio` is the figure the goal is stated in (ours/peer for times, ours/peer for
// speeds, or our time alone against a bound), so `met` is `ratio <op> goal`.
// `spread`, when the ratio is the median of side-by-side pairs, gives their
// interquartile range (and the pairs' count, minimum and maximum in `pairs=`).
// A figure that is missing (zero or not finite: the run failed or did not run)
// is reported as not measured instead. `peer_name` "bound": no peer figure.
inline bool print_result(const std::string& measure, double ours, double peer, const char* unit, double ratio,
                         const char* op, double goal, const std::string& peer_name, const Spread* spread = nullptr) {
  const bool has_peer = peer_name != "bound";
  if (!(ours > 0) || !std::isfinite(ours) || (has_peer && (!(peer > 0) || !std::isfinite(peer))) ||
      !std::isfinite(ratio)) {
    print_not_measured(measure, op, goal,
                       !(ours > 0) || !std::isfinite(ours) ? "no figure of ours" : "no figure of " + peer_name);
    return false;
  }
  // An empty `op`: shown for context, no goal.
  const bool has_goal = op[0] != '\0';
  const bool met = !has_goal || (op[0] == '<' ? ratio <= goal : ratio >= goal);
  char goal_text[32] = "none";
  if (has_goal) std::snprintf(goal_text, sizeof goal_text, "%s%.2f", op, goal);
  char spread_text[128] = "";
  if (spread && spread->pairs > 0)
    std::snprintf(spread_text, sizeof spread_text, " spread=%.3f..%.3f pairs=%zu:%.3f..%.3f", spread->q1, spread->q3,
                  spread->pairs, spread->min, spread->max);
  std::printf("RESULT measure=%s ours=%.4g peer=%.4g unit=%s peer_name=%s ratio=%.3f%s goal=%s met=%s\n",
              measure.c_str(), ours, peer, unit, peer_name.c_str(), ratio, spread_text, goal_text,
              !has_goal ? "n/a"
              : met     ? "yes"
                        : "no");
  std::fflush(stdout);
  return met;
}

// Console output as usual; keeps the real and the CPU time of one iteration in
// seconds per benchmark (the median where there are repetitions).
class TimeReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0, cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      // The adjusted times are per iteration in the run's unit, for aggregates too.
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      const Times t{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
      if (run.run_type == Run::RT_Iteration && !from_median_.count(name)) {
        times[name] = t;
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[name] = t;
        from_median_[name] = true;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Zero where the benchmark did not run (filtered out or failed).
  Times get(const std::string& name) const {
    const auto it = times.find(name);
    return it == times.end() ? Times{} : it->second;
  }
  std::map<std::string, Times> times;

 private:
  std::map<std::string, bool> from_median_;
};

// The CPU time of one call against a fixed bound in milliseconds (no peer); an empty
// `op` shows it for context. CPU time, not wall time: on the shared build machine the
// wall time of a single-threaded loop is mostly the waiting for a core (printed too).
inline void print_time_bound(const std::string& measure, TimeReporter::Times t, const char* op, double bound_ms) {
  if (t.cpu <= 0) {
    print_not_measured(measure, op, bound_ms, "the benchmark did not run or failed");
    return;
  }
  print_result(measure, t.cpu * 1e3, 0, "ms-cpu", t.cpu * 1e3, op, bound_ms, "bound");
  std::printf("  (%s: wall %.3f ms)\n", measure.c_str(), t.real * 1e3);
}

}  // namespace rd::bench

#ifdef RD_BENCH_LOOPBACK
#include <sched.h>

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace rd::bench {

// A keep-alive HTTP server on 127.0.0.1 (free port) answering GET /small with `body`.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body) : body_(std::move(body)) {
    server_.set_keep_alive_max_count(1000000);
    // Without it Nagle and delayed ACKs add some 40 ms to answers written in parts.
    server_.set_tcp_nodelay(true);
    server_.Get("/small", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Both sides in alternating blocks of `block` calls (which goes first alternates), so
// that both meet the same momentary load of a shared machine. Sets the counters
// ours_us and peer_us (per call), ratio (of the totals), median_block_ratio (of the
// block pairs: the figure that holds still on a busy machine), best_block_ratio,
// and the pairs' spread: q1_, q3_, min_ and max_block_ratio and block_pairs.
inline void run_interleaved(benchmark::State& state, int calls, int block, const std::function<void()>& ours_call,
                            const std::function<void()>& peer_call) {
  using Clock = std::chrono::steady_clock;
  auto timed_block = [block](const std::function<void()>& call) {
    const auto start = Clock::now();
    for (int i = 0; i < block; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  timed_block(ours_call);  // connections and caches warm before timing starts
  timed_block(peer_call);
  for (auto _ : state) {
    double ours = 0, peer = 0;
    double best_ours = 1e300, best_peer = 1e300;
    std::vector<double> pair_ratios;
    for (int b = 0; b < calls / block; ++b) {
      double o, p;
      if (b % 2 == 0) {
        o = timed_block(ours_call);
        p = timed_block(peer_call);
      } else {
        p = timed_block(peer_call);
        o = timed_block(ours_call);
      }
      ours += o;
      peer += p;
      best_ours = std::min(best_ours, o);
      best_peer = std::min(best_peer, p);
      pair_ratios.push_back(o / p);
    }
    const Spread spread = spread_of(pair_ratios);
    state.counters["ours_us"] = ours / calls;
    state.counters["peer_us"] = peer / calls;
    state.counters["ratio"] = ours / peer;
    state.counters["median_block_ratio"] = spread.median;
    state.counters["best_block_ratio"] = best_ours / best_peer;
    state.counters["q1_block_ratio"] = spread.q1;
    state.counters["q3_block_ratio"] = spread.q3;
    state.counters["min_block_ratio"] = spread.min;
    state.counters["max_block_ratio"] = spread.max;
    state.counters["block_pairs"] = static_cast<double>(spread.pairs);
  }
}

// Console output as usual; keeps each benchmark's median time and the counters of
// the median aggregate (those of the interleaved run).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
  std::map<std::string, double> counters;
};

// One HTTP comparison: our client against bare libcurl, run separately (ours_bench,
// peer_bench) and interleaved (the figure the goal is stated in).
struct HttpComparison {
  const char* ours_bench;
  const char* peer_bench;
  const char* ours_label;  // e.g. "HttpClient"
  const char* peer_label;  // e.g. "libcurl with reuse"
  int calls;               // GETs per side in one interleaved run
  int repetitions;
  double goal;            // ratio <= goal
  const char* measure;    // the RESULT line's name
  const char* peer_name;  // the RESULT line's peer
};

// Runs the benchmarks given on the command line and prints both comparisons and
// the RESULT line. `warm_up` starts the server before the clock does.
inline int run_http_comparison(int argc, char** argv, const HttpComparison& c, const std::function<void()>& warm_up) {
  // Every thread (the clients and the loopback server's workers, which inherit it) on
  // one CPU: on two cores a connection whose server thread the scheduler put on the
  // client's core answered in 30 us, one across cores in 80 us, and which contestant
  // got which flipped from run to run (block ratios 0.35 or 3.5); on one core both
  // pay the same hand-overs and the ratio is the client code's own cost.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity (left unpinned)");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  warm_up();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.medians.find(c.ours_bench);
  const auto peer = reporter.medians.find(c.peer_bench);
  if (ours != reporter.medians.end() && peer != reporter.medians.end() && peer->second > 0) {
    std::printf("\nSeparate runs, median of %d: %s %.1f us, %s %.1f us per GET, ratio %.3f\n", c.repetitions,
                c.ours_label, ours->second, c.peer_label, peer->second, ours->second / peer->second);
  }
  auto& k = reporter.counters;
  if (k.count("ratio")) {
    // The block ratios compare both sides under the same momentary load; their
    // median is the figure that holds still on a busy machine.
    std::printf(
        "Interleaved, %d GETs each, median of %d runs: %s %.1f us, %s %.1f us per GET\n"
        "%s / %s: median of block ratios %.3f (goal <= %.2f); totals %.3f, fastest blocks %.3f\n",
        c.calls, c.repetitions, c.ours_label, k["ours_us"], c.peer_label, k["peer_us"], c.ours_label, c.peer_label,
        k["median_block_ratio"], c.goal, k["ratio"], k["best_block_ratio"]);
    // How the block pairs of a run spread (each figure the median over the repetitions).
    Spread spread;
    spread.median = k["median_block_ratio"];
    spread.q1 = k["q1_block_ratio"];
    spread.q3 = k["q3_block_ratio"];
    spread.min = k["min_block_ratio"];
    spread.max = k["max_block_ratio"];
    spread.pairs = static_cast<std::size_t>(k["block_pairs"]);
    std::printf("block ratios: quartiles %.3f..%.3f, %zu pairs from %.3f to %.3f\n", spread.q1, spread.q3, spread.pairs,
                spread.min, spread.max);
    print_result(c.measure, k["ours_us"], k["peer_us"], "us", k["median_block_ratio"], "<=", c.goal, c.peer_name,
                 &spread);
  } else {
    print_not_measured(c.measure, "<=", c.goal, "the interleaved run did not finish (server or peer unreachable?)");
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return exit_status();
}

}  // namespace rd::bench
#endif  // RD_BENCH_LOOPBACK
