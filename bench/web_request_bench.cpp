// web_request (a new request object per call) against libcurl with a new easy
// handle per call: 500 sequential small GETs to a loopback server, a new connection
// for each in both; the goal is a ratio of at most 1.2. Each side runs on its own
// (five repetitions each), then both run in alternating blocks of 25 calls, so that
// both meet the same load on a shared machine; the ratio printed at the end comes
// from that interleaved run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "web/web_request.h"

namespace {

constexpr int kCalls = 500;
constexpr int kRepetitions = 5;

class Server {
 public:
  Server() {
    server_.set_keep_alive_max_count(1000000);
    // Without it Nagle and delayed ACKs add some 40 ms to answers written in parts.
    server_.set_tcp_nodelay(true);
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"code\":\"0\",\"msg\":\"ok\"}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Server& server() {
  static Server s;
  return s;
}

bool web_request_once(const rd::Text& url) {
  int status = 0;
  rd::WebRequestParams params;
  params.status = &status;
  const rd::Bytes body = rd::web_request(url, params);
  return status == 200 && !body.empty();
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The same request on the wire as web_request's: its default header lines.
struct BareRequest {
  explicit BareRequest(const std::string& url) : url(url) {
    for (const std::string& line : {std::string("Accept: */*"), "Referer: " + url, std::string("Accept-Language: zh-cn"),
                                    std::string("User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)")})
      headers = curl_slist_append(headers, line.c_str());
  }
  ~BareRequest() { curl_slist_free_all(headers); }

  bool once() {
    CURL* easy = curl_easy_init();
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    const bool ok = curl_easy_perform(easy) == CURLE_OK &&
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(easy);
    return ok && !body.empty();
  }

  std::string url;
  curl_slist* headers = nullptr;
  std::string body;
};

void BM_WebRequestGet(benchmark::State& state) {
  const rd::Text url = server().url();
  for (auto _ : state) {
    if (!web_request_once(url)) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

void BM_CurlNewHandleGet(benchmark::State& state) {
  BareRequest bare(server().url());
  for (auto _ : state) {
    if (!bare.once()) {
      state.SkipWithError("request failed");
      break;
    }
  }
}

void BM_Interleaved(benchmark::State& state) {
  constexpr int kBlock = 25;
  const rd::Text url = server().url();
  BareRequest bare(url);
  using Clock = std::chrono::steady_clock;
  auto ours_block = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(web_request_once(url));
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  auto curl_block = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(bare.once());
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  ours_block();
  curl_block();
  for (auto _ : state) {
    double ours = 0, peer = 0;
    double best_ours = 1e300, best_peer = 1e300;
    std::vector<double> pair_ratios;
    for (int b = 0; b < kCalls / kBlock; ++b) {
      double o, p;
      if (b % 2 == 0) {
        o = ours_block();
        p = curl_block();
      } else {
        p = curl_block();
        o = ours_block();
      }
      ours += o;
      peer += p;
      best_ours = std::min(best_ours, o);
      best_peer = std::min(best_peer, p);
      pair_ratios.push_back(o / p);
    }
    std::sort(pair_ratios.begin(), pair_ratios.end());
    state.counters["ours_us"] = ours / kCalls;
    state.counters["libcurl_us"] = peer / kCalls;
    state.counters["ratio"] = ours / peer;
    state.counters["median_block_ratio"] = pair_ratios[pair_ratios.size() / 2];
    state.counters["best_block_ratio"] = best_ours / best_peer;
  }
}

BENCHMARK(BM_WebRequestGet)->Iterations(kCalls)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlNewHandleGet)->Iterations(kCalls)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

// Console output as usual; the medians are kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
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
  std::map<std::string, double> counters;  // of the interleaved run
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  server();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.medians.find("BM_WebRequestGet");
  const auto peer = reporter.medians.find("BM_CurlNewHandleGet");
  if (ours != reporter.medians.end() && peer != reporter.medians.end() && peer->second > 0) {
    std::printf("\nSeparate runs, median of %d: web_request %.1f us, libcurl new handle %.1f us per GET, ratio %.3f\n",
                kRepetitions, ours->second, peer->second, ours->second / peer->second);
  }
  auto& c = reporter.counters;
  if (c.count("ratio")) {
    std::printf("Interleaved, %d GETs each, median of %d runs: web_request %.1f us, libcurl new handle %.1f us per GET\n"
                "web_request / libcurl new handle per call: median of block ratios %.3f (goal <= 1.2); "
                "totals %.3f, fastest blocks %.3f\n",
                kCalls, kRepetitions, c["ours_us"], c["libcurl_us"], c["median_block_ratio"], c["ratio"],
                c["best_block_ratio"]);
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
