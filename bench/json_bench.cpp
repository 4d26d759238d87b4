// SPDX-License-Identifier: MIT
// JSON document against its peers on the standard corpora (twitter, citm_catalog,
// canada). Parsing starts from UTF-16 text prepared before timing: ParseW against
// RapidJSON's GenericDocument<UTF16> and nlohmann::json (both from the same UTF-16
// text), with simdjson's DOM parse of the UTF-8 file as the speed limit. Writing:
// compact ToJsonW against RapidJSON's Writer and nlohmann's dump.
//
// MB/s counts the UTF-8 file's bytes (10^6 bytes a MB) for every contestant, so the
// figures compare directly. Tables with the ratios follow the run, for context.
// The RESULT lines come from side-by-side runs after them: ours and the peer in
// alternating blocks (ABAB..., which goes first alternating), so that both meet the
// same momentary load of a shared machine; each ratio is the median of the pairs'
// ratios, shown with their spread. Goals: parse at least 1.15 x RapidJSON and
// 3 x nlohmann, write at least 1.2 x RapidJSON. A corpus that cannot be read, or
// that the contestants read differently, is "not measured" and the program exits
// non-zero.
//
//   build/bench/json_bench [--benchmark_min_time=0.2 --benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "bench_support.h"
#include "json/json_document.h"
#include "platform/codepage.h"

namespace {

using RapidUtf16 = rapidjson::UTF16<char16_t>;
using RapidDocument = rapidjson::GenericDocument<RapidUtf16>;
using RapidBuffer = rapidjson::GenericStringBuffer<RapidUtf16>;
using RapidWriter = rapidjson::Writer<RapidBuffer, RapidUtf16, RapidUtf16>;

struct Corpus {
  std::string name;
  std::string utf8;
  rd::WideText utf16;
  // Why this corpus cannot be measured (unreadable, or the trees disagree); empty
  // when it can.
  std::string problem;
};

const char* const kCorpusNames[] = {"twitter", "citm_catalog", "canada"};

std::vector<Corpus> load_corpora() {
  std::vector<Corpus> corpora;
  for (const char* name : kCorpusNames) {
    const std::string path = std::string(RD_BENCH_DATA_DIR) + "/" + name + ".json";
    Corpus corpus{name, {}, {}, {}};
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    if (file) content << file.rdbuf();
    if (!file || content.str().empty()) {
      corpus.problem = "cannot read " + path;
      std::fprintf(stderr, "json_bench: %s\n", corpus.problem.c_str());
    } else {
      corpus.utf8 = content.str();
      corpus.utf16 = rd::to_wide(corpus.utf8, rd::CodePage::Utf8);
    }
    corpora.push_back(std::move(corpus));
  }
  return corpora;
}

void set_bytes(benchmark::State& state, const Corpus& corpus) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(corpus.utf8.size()));
}

void parse_ours(benchmark::State& state, const Corpus* corpus) {
  for (auto _ : state) {
    rd::JsonDocument doc;
    bool ok = doc.ParseW(corpus->utf16);
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("ParseW failed");
      return;
    }
  }
  set_bytes(state, *corpus);
}

void parse_rapidjson(benchmark::State& state, const Corpus* corpus) {
  for (auto _ : state) {
    RapidDocument doc;
    doc.Parse(corpus->utf16.c_str());
    bool ok = !doc.HasParseError();
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("RapidJSON failed");
      return;
    }
  }
  set_bytes(state, *corpus);
}

// Context only: RapidJSON rounding numbers correctly, as ParseW does.
void parse_rapidjson_exact(benchmark::State& state, const Corpus* corpus) {
  for (auto _ : state) {
    RapidDocument doc;
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(corpus->utf16.c_str());
    bool ok = !doc.HasParseError();
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("RapidJSON failed");
      return;
    }
  }
  set_bytes(state, *corpus);
}

void parse_nlohmann(benchmark::State& state, const Corpus* corpus) {
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(corpus->utf16);
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, *corpus);
}

void parse_simdjson(benchmark::State& state, const Corpus* corpus) {
  const simdjson::padded_string padded(corpus->utf8);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto result = parser.parse(padded);
    bool ok = result.error() == simdjson::SUCCESS;
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("simdjson failed");
      return;
    }
  }
  set_bytes(state, *corpus);
}

void write_ours(benchmark::State& state, const Corpus* corpus) {
  rd::JsonDocument doc;
  doc.ParseW(corpus->utf16);
  for (auto _ : state) {
    rd::WideText text = doc.ToJsonW();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, *corpus);
}

void write_rapidjson(benchmark::State& state, const Corpus* corpus) {
  RapidDocument doc;
  doc.Parse(corpus->utf16.c_str());
  for (auto _ : state) {
    RapidBuffer buffer;
    RapidWriter writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  set_bytes(state, *corpus);
}

void write_nlohmann(benchmark::State& state, const Corpus* corpus) {
  const nlohmann::json doc = nlohmann::json::parse(corpus->utf16);
  for (auto _ : state) {
    std::string text = doc.dump();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, *corpus);
}

// Keeps each contestant's best throughput over the repetitions for the closing
// table: on a shared machine the best run is the least disturbed one. The
// median of the repetitions is kept too, for the ratios of typical runs.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      if (const auto slash = name.find("/repeats:"); slash != std::string::npos) name.resize(slash);
      double& best = mb_per_s[name];
      best = std::max(best, it->second.value / 1e6);
      all_mb_per_s[name].push_back(it->second.value / 1e6);
    }
  }
  std::map<std::string, double> medians() const {
    std::map<std::string, double> out;
    for (auto [name, values] : all_mb_per_s) {
      std::sort(values.begin(), values.end());
      const std::size_t n = values.size();
      out[name] = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    return out;
  }
  std::map<std::string, double> mb_per_s;
  std::map<std::string, std::vector<double>> all_mb_per_s;
};

// The trees must agree before their speeds mean anything: a corpus that a
// contestant cannot read, or whose trees differ in size, is not measured.
void check_agreement(std::vector<Corpus>& corpora) {
  for (Corpus& corpus : corpora) {
    if (!corpus.problem.empty()) continue;
    rd::JsonDocument ours;
    RapidDocument rapid;
    rapid.Parse(corpus.utf16.c_str());
    const bool ok = ours.ParseW(corpus.utf16);
    const int rapid_count = rapid.HasParseError() ? -1
                            : rapid.IsObject()    ? static_cast<int>(rapid.MemberCount())
                            : rapid.IsArray()     ? static_cast<int>(rapid.Size())
                                                  : -1;
    const nlohmann::json theirs = nlohmann::json::parse(corpus.utf16, nullptr, false);
    const std::size_t written = ours.ToJsonW().size();
    std::printf("%-13s %8zu bytes  ParseW %s, %d top-level children (RapidJSON %d, nlohmann %d), ToJsonW %zu units\n",
                corpus.name.c_str(), corpus.utf8.size(), ok ? "ok" : "FAILED", ours.GetCount(), rapid_count,
                theirs.is_discarded() ? -1 : static_cast<int>(theirs.size()), written);
    if (!ok || rapid_count < 0 || ours.GetCount() != rapid_count || theirs.is_discarded() ||
        static_cast<int>(theirs.size()) != rapid_count || written == 0)
      corpus.problem = "the parsers do not agree on " + corpus.name;
  }
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Goals: parse at least 1.15 x RapidJSON's UTF-16 parse and 3 x nlohmann's, write at
// least 1.2 x RapidJSON's Writer.
constexpr double kParseGoalRapid = 1.15;
constexpr double kParseGoalNlohmann = 3.0;
constexpr double kWriteGoalRapid = 1.2;

void print_table(const std::vector<Corpus>& corpora, const std::map<std::string, double>& mb, const char* what) {
  auto get = [&](const std::string& name) {
    const auto it = mb.find(name);
    return it == mb.end() ? 0.0 : it->second;
  };
  std::printf("\nJSON throughput in MB/s (UTF-8 file bytes / time), %s; parse input is UTF-16 except simdjson\n\n",
              what);
  std::printf(
      "| corpus | ParseW | RapidJSON UTF16 | RapidJSON UTF16 full precision | nlohmann | simdjson (UTF-8) |"
      " ParseW/RapidJSON | ParseW/nlohmann | ToJsonW | RapidJSON Writer | nlohmann dump | ToJsonW/RapidJSON |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Corpus& corpus : corpora) {
    const std::string& n = corpus.name;
    if (!corpus.problem.empty()) {
      std::printf("| %s | not measured: %s |||||||||||\n", n.c_str(), corpus.problem.c_str());
      continue;
    }
    const double p_ours = get("parse/" + n + "/ParseW");
    const double p_rapid = get("parse/" + n + "/RapidJSON");
    const double p_exact = get("parse/" + n + "/RapidJSON-exact");
    const double p_nl = get("parse/" + n + "/nlohmann");
    const double p_simd = get("parse/" + n + "/simdjson");
    const double w_ours = get("write/" + n + "/ToJsonW");
    const double w_rapid = get("write/" + n + "/RapidJSON");
    const double w_nl = get("write/" + n + "/nlohmann");
    std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.3f | %.2f | %.0f | %.0f | %.0f | %.3f |\n", n.c_str(),
                p_ours, p_rapid, p_exact, p_nl, p_simd, ratio(p_ours, p_rapid), ratio(p_ours, p_nl), w_ours, w_rapid,
                w_nl, ratio(w_ours, w_rapid));
  }
}

// --- side by side -----------------------------------------------------------------

// One call of a contestant; false when it failed.
using Call = std::function<bool()>;

// Pairs per comparison (odd: the median is one pair's ratio) and the least time of
// one block, so that a block outlasts the timer's grain.
constexpr int kPairs = 21;
constexpr double kBlockSeconds = 0.02;

// The thread's CPU time in seconds, as Google Benchmark's rates count it: on a
// busy machine the wall time of a block is mostly the waiting for a core, which
// says nothing about either contestant. (What the load does to caches and memory
// still counts, and falls on both sides of a pair alike.)
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds per call over `n` calls; negative when a call failed.
double time_block(const Call& call, int n) {
  const double start = cpu_seconds();
  for (int k = 0; k < n; ++k)
    if (!call()) return -1;
  return (cpu_seconds() - start) / n;
}

struct SideBySide {
  double ours_mb_per_s = 0, peer_mb_per_s = 0;  // from the median time per call of each
  rd::bench::Spread ratio;                      // of the pairs' throughput ratios, ours / peer
  std::string problem;                          // why not measured; empty when measured
};

// Ours and the peer in alternating blocks: A B, B A, A B, ... Each pair's ratio
// is the peer's time per call over ours (a throughput ratio).
SideBySide side_by_side(std::size_t bytes, const Call& ours, const Call& peer) {
  SideBySide result;
  // Warm-up, and the calls per block from one timed call of each.
  const double ours_once = time_block(ours, 1), peer_once = time_block(peer, 1);
  if (ours_once < 0 || peer_once < 0) {
    result.problem = ours_once < 0 ? "our call failed" : "the peer's call failed";
    return result;
  }
  auto calls_for = [](double once) { return std::max(1, static_cast<int>(kBlockSeconds / std::max(once, 1e-9)) + 1); };
  const int ours_n = calls_for(ours_once), peer_n = calls_for(peer_once);
  std::vector<double> ratios, ours_times, peer_times;
  for (int pair = 0; pair < kPairs; ++pair) {
    double o, p;
    if (pair % 2 == 0) {
      o = time_block(ours, ours_n);
      p = time_block(peer, peer_n);
    } else {
      p = time_block(peer, peer_n);
      o = time_block(ours, ours_n);
    }
    if (o <= 0 || p <= 0) {
      result.problem = "a call failed or took no time";
      return result;
    }
    ratios.push_back(p / o);
    ours_times.push_back(o);
    peer_times.push_back(p);
  }
  result.ratio = rd::bench::spread_of(ratios);
  result.ours_mb_per_s = static_cast<double>(bytes) / rd::bench::spread_of(ours_times).median / 1e6;
  result.peer_mb_per_s = static_cast<double>(bytes) / rd::bench::spread_of(peer_times).median / 1e6;
  return result;
}

// The RESULT lines, from side-by-side runs of each comparison. False unless every
// goal was measured and met.
bool print_results(const std::vector<Corpus>& corpora) {
  struct Row {
    std::string measure;
    const char* peer_name;
    const char* op;
    double goal;
    SideBySide result;
  };
  std::vector<Row> rows;
  for (const Corpus& corpus : corpora) {
    const std::string& n = corpus.name;
    const std::u16string& text = corpus.utf16;
    // What the calls work on, made before any timing.
    simdjson::padded_string padded(corpus.utf8);
    simdjson::dom::parser simd_parser;
    rd::JsonDocument our_tree;
    RapidDocument rapid_tree;
    nlohmann::json nlohmann_tree;
    if (corpus.problem.empty()) {
      our_tree.ParseW(text);
      rapid_tree.Parse(text.c_str());
      nlohmann_tree = nlohmann::json::parse(text);
    }
    const Call parse_ours = [&] {
      rd::JsonDocument doc;
      bool ok = doc.ParseW(text);
      benchmark::DoNotOptimize(ok);
      return ok;
    };
    const Call parse_rapid = [&] {
      RapidDocument doc;
      doc.Parse(text.c_str());
      bool ok = !doc.HasParseError();
      benchmark::DoNotOptimize(ok);
      return ok;
    };
    const Call parse_nlohmann = [&] {
      nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
      benchmark::DoNotOptimize(doc);
      return !doc.is_discarded();
    };
    const Call parse_simdjson = [&] {
      auto result = simd_parser.parse(padded);
      bool ok = result.error() == simdjson::SUCCESS;
      benchmark::DoNotOptimize(ok);
      return ok;
    };
    const Call write_ours = [&] {
      rd::WideText out = our_tree.ToJsonW();
      benchmark::DoNotOptimize(out);
      return !out.empty();
    };
    const Call write_rapid = [&] {
      RapidBuffer buffer;
      RapidWriter writer(buffer);
      rapid_tree.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
      return buffer.GetSize() > 0;
    };
    const Call write_nlohmann = [&] {
      std::string out = nlohmann_tree.dump();
      benchmark::DoNotOptimize(out);
      return !out.empty();
    };
    const struct {
      const char* what;
      const Call* ours;
      const Call* peer;
      const char* peer_name;
      const char* op;
      double goal;
    } comparisons[] = {
        {"parse", &parse_ours, &parse_rapid, "RapidJSON", ">=", kParseGoalRapid},
        {"parse", &parse_ours, &parse_nlohmann, "nlohmann", ">=", kParseGoalNlohmann},
        {"parse", &parse_ours, &parse_simdjson, "simdjson-utf8", "", 0},
        {"write", &write_ours, &write_rapid, "RapidJSON", ">=", kWriteGoalRapid},
        {"write", &write_ours, &write_nlohmann, "nlohmann", "", 0},
    };
    for (const auto& c : comparisons) {
      Row row{std::string("json_") + c.what + "_" + n + "_vs_" + c.peer_name, c.peer_name, c.op, c.goal, {}};
      row.result = corpus.problem.empty() ? side_by_side(corpus.utf8.size(), *c.ours, *c.peer)
                                          : SideBySide{0, 0, {}, corpus.problem};
      rows.push_back(std::move(row));
    }
  }
  std::printf(
      "\nSide by side: %d pairs of blocks of at least %.0f ms of CPU time each, alternating which goes first;\n"
      "ratio = median of the pairs' ratios (ours / peer throughput), spread = their quartiles\n\n",
      kPairs, kBlockSeconds * 1e3);
  std::printf(
      "| measure | ours MB/s | peer MB/s | ratio (median) | quartiles | min..max |\n|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    const SideBySide& r = row.result;
    if (!r.problem.empty()) {
      std::printf("| %s | not measured: %s |||||\n", row.measure.c_str(), r.problem.c_str());
      continue;
    }
    std::printf("| %s | %.0f | %.0f | %.3f | %.3f..%.3f | %.3f..%.3f |\n", row.measure.c_str(), r.ours_mb_per_s,
                r.peer_mb_per_s, r.ratio.median, r.ratio.q1, r.ratio.q3, r.ratio.min, r.ratio.max);
  }
  std::printf("\n");
  bool all_met = true;
  for (const Row& row : rows) {
    const SideBySide& r = row.result;
    if (!r.problem.empty()) {
      rd::bench::print_not_measured(row.measure, row.op, row.goal, r.problem);
      all_met = all_met && row.op[0] == '\0';
      continue;
    }
    const bool met = rd::bench::print_result(row.measure, r.ours_mb_per_s, r.peer_mb_per_s, "MB/s", r.ratio.median,
                                             row.op, row.goal, row.peer_name, &r.ratio);
    all_met = all_met && (met || row.op[0] == '\0');
  }
  return all_met;
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Corpus> corpora = load_corpora();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  check_agreement(corpora);
  for (const Corpus& corpus : corpora) {
    if (!corpus.problem.empty()) continue;
    const Corpus* c = &corpus;
    benchmark::RegisterBenchmark(("parse/" + c->name + "/ParseW").c_str(), parse_ours, c);
    benchmark::RegisterBenchmark(("parse/" + c->name + "/RapidJSON").c_str(), parse_rapidjson, c);
    benchmark::RegisterBenchmark(("parse/" + c->name + "/RapidJSON-exact").c_str(), parse_rapidjson_exact, c);
    benchmark::RegisterBenchmark(("parse/" + c->name + "/nlohmann").c_str(), parse_nlohmann, c);
    benchmark::RegisterBenchmark(("parse/" + c->name + "/simdjson").c_str(), parse_simdjson, c);
    benchmark::RegisterBenchmark(("write/" + c->name + "/ToJsonW").c_str(), write_ours, c);
    benchmark::RegisterBenchmark(("write/" + c->name + "/RapidJSON").c_str(), write_rapidjson, c);
    benchmark::RegisterBenchmark(("write/" + c->name + "/nlohmann").c_str(), write_nlohmann, c);
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(corpora, reporter.mb_per_s, "best of the repetitions");
  const std::map<std::string, double> medians = reporter.medians();
  print_table(corpora, medians, "median of the repetitions");
  const bool met = print_results(corpora);
  std::printf(
      "\nGoals (parse >= %.2f x RapidJSON and >= %.0f x nlohmann, write >= %.1f x RapidJSON; side by side): %s\n",
      kParseGoalRapid, kParseGoalNlohmann, kWriteGoalRapid,
      rd::bench::not_measured_count() ? "NOT all measured"
      : met                           ? "met"
                                      : "NOT met");
  std::printf(
      "RapidJSON's default parse does not round every number correctly; ParseW does (compare the\n"
      "full-precision column) and keeps each number's source text.\n");
  benchmark::Shutdown();
  return rd::bench::exit_status();
}
