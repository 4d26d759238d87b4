// SPDX-License-Identifier: MIT
// JSON document against its peers on the standard corpora (twitter, citm_catalog,
// canada). Parsing starts from UTF-16 text prepared before timing: ParseW against
// RapidJSON's GenericDocument<UTF16> and nlohmann::json (both from the same UTF-16
// text), with simdjson's DOM parse of the UTF-8 file as the speed limit. Writing:
// compact ToJsonW against RapidJSON's Writer and nlohmann's dump.
//
// MB/s counts the UTF-8 file's bytes (10^6 bytes a MB) for every contestant, so the
// figures compare directly. Tables with the ratios follow the run, and one RESULT
// line per measure from the medians of the repetitions. Goals: parse at least
// 1.0 x RapidJSON and 3 x nlohmann, write at least 1.2 x RapidJSON. A corpus that
// cannot be read, or that the contestants read differently, is "not measured" and
// the program exits non-zero.
//
//   build/bench/json_bench [--benchmark_min_time=0.2 --benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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

// Goals: parse at least 1.0 x RapidJSON's UTF-16 parse and 3 x nlohmann's, write at
// least 1.2 x RapidJSON's Writer.
constexpr double kParseGoalRapid = 1.0;
constexpr double kParseGoalNlohmann = 3.0;
constexpr double kWriteGoalRapid = 1.2;

void print_table(const std::vector<Corpus>& corpora, const std::map<std::string, double>& mb, const char* what) {
  auto get = [&](const std::string& name) {
    const auto it = mb.find(name);
    return it == mb.end() ? 0.0 : it->second;
  };
  std::printf("\nJSON throughput in MB/s (UTF-8 file bytes / time), %s; parse input is UTF-16 except simdjson\n\n",
              what);
  std::printf("| corpus | ParseW | RapidJSON UTF16 | RapidJSON UTF16 full precision | nlohmann | simdjson (UTF-8) |"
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

// The RESULT lines, from the medians of the repetitions (with
// --benchmark_enable_random_interleaving the contestants' repetitions alternate,
// so their medians meet the same load). False unless every goal was measured and met.
bool print_results(const std::vector<Corpus>& corpora, const std::map<std::string, double>& median) {
  auto get = [&](const std::string& name) {
    const auto it = median.find(name);
    return it == median.end() ? 0.0 : it->second;
  };
  std::printf("\n");
  bool all_met = true;
  for (const Corpus& corpus : corpora) {
    const std::string& n = corpus.name;
    const double p_ours = get("parse/" + n + "/ParseW");
    const double w_ours = get("write/" + n + "/ToJsonW");
    const struct {
      const char* what;
      double ours, peer;
      const char* peer_name;
      const char* op;
      double goal;
    } lines[] = {
        {"parse", p_ours, get("parse/" + n + "/RapidJSON"), "RapidJSON", ">=", kParseGoalRapid},
        {"parse", p_ours, get("parse/" + n + "/nlohmann"), "nlohmann", ">=", kParseGoalNlohmann},
        {"parse", p_ours, get("parse/" + n + "/simdjson"), "simdjson-utf8", "", 0},
        {"write", w_ours, get("write/" + n + "/RapidJSON"), "RapidJSON", ">=", kWriteGoalRapid},
        {"write", w_ours, get("write/" + n + "/nlohmann"), "nlohmann", "", 0},
    };
    for (const auto& l : lines) {
      const std::string measure = std::string("json_") + l.what + "_" + n + "_vs_" + l.peer_name;
      if (!corpus.problem.empty()) {
        rd::bench::print_not_measured(measure, l.op, l.goal, corpus.problem);
        all_met = all_met && l.op[0] == '\0';
        continue;
      }
      const bool met = rd::bench::print_result(measure, l.ours, l.peer, "MB/s", ratio(l.ours, l.peer), l.op, l.goal,
                                               l.peer_name);
      all_met = all_met && (met || l.op[0] == '\0');
    }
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
  const bool met = print_results(corpora, medians);
  std::printf("\nGoals (parse >= %.1f x RapidJSON and >= %.0f x nlohmann, write >= %.1f x RapidJSON; medians): %s\n",
              kParseGoalRapid, kParseGoalNlohmann, kWriteGoalRapid,
              rd::bench::not_measured_count() ? "NOT all measured" : met ? "met" : "NOT met");
  std::printf("RapidJSON's default parse does not round every number correctly; ParseW does (compare the\n"
              "full-precision column) and keeps each number's source text.\n");
  benchmark::Shutdown();
  return rd::bench::exit_status();
}
