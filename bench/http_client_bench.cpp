// HttpClient against a bare libcurl easy handle: 2000 sequential small GETs to a
// loopback server, the connection reused in both; the goal is a ratio of at most
// 1.15. Each side runs on its own (five repetitions each), and then both run in
// alternating blocks of 50 requests, so that both meet the same load on a shared
// machine; the ratio printed at the end comes from that interleaved run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_session.h"
#include "titles/http_client.h"

namespace {

constexpr int kRequests = 2000;
constexpr int kRepetitions = 5;

class Server {
 public:
  Server() {
    server_.set_keep_alive_max_count(1000000);
    // Without it Nagle and delayed ACKs add some 40 ms to every keep-alive answer.
    server_.set_tcp_nodelay(true);
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"RData\":[\"one\",\"two\"]}", "application/json");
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

void BM_HttpClientGet(benchmark::State& state) {
  const rd::Text url = server().url();
  rd::HttpClient client;
  const auto before = rd::http::statistics();
  std::size_t bytes = 0;
  for (auto _ : state) {
    client.open("GET", url);
    client.send_text();
    const rd::Bytes body = client.response_bytes();
    if (client.status_code() != 200 || body.empty()) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += body.size();
  }
  const auto after = rd::http::statistics();
  state.counters["connections"] = static_cast<double>(after.connections - before.connections);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The same request on the wire as the client's: its user agent, libcurl's own
// "Accept: */*" (the client sends that line too).
CURL* bare_handle(const std::string& url, std::string* body) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, rd::HttpClient::kDefaultUserAgent);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  return easy;
}

void BM_CurlReuseGet(benchmark::State& state) {
  const std::string url = server().url();
  std::string body;
  CURL* easy = bare_handle(url, &body);
  std::size_t bytes = 0;
  long connections = 0;
  for (auto _ : state) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    long made = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made);
    connections += made;
    bytes += body.size();
  }
  curl_easy_cleanup(easy);
  state.counters["connections"] = static_cast<double>(connections);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Both sides in alternating blocks; the counters give microseconds per request.
void BM_Interleaved(benchmark::State& state) {
  constexpr int kBlock = 50;
  const rd::Text url = server().url();
  rd::HttpClient client;
  std::string body;
  CURL* easy = bare_handle(url, &body);
  using Clock = std::chrono::steady_clock;
  auto ours_block = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      client.open("GET", url);
      client.send_text();
      benchmark::DoNotOptimize(client.response_bytes());
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  auto curl_block = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      body.clear();
      curl_easy_perform(easy);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  ours_block();  // both connections open before timing starts
  curl_block();
  for (auto _ : state) {
    double ours = 0, peer = 0;
    double best_ours = 1e300, best_peer = 1e300;
    std::vector<double> pair_ratios;
    for (int b = 0; b < kRequests / kBlock; ++b) {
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
    state.counters["ours_us"] = ours / kRequests;
    state.counters["libcurl_us"] = peer / kRequests;
    state.counters["ratio"] = ours / peer;
    state.counters["median_block_ratio"] = pair_ratios[pair_ratios.size() / 2];
    state.counters["best_block_ratio"] = best_ours / best_peer;
  }
  curl_easy_cleanup(easy);
}

BENCHMARK(BM_HttpClientGet)->Iterations(kRequests)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlReuseGet)->Iterations(kRequests)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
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
  const auto ours = reporter.medians.find("BM_HttpClientGet");
  const auto peer = reporter.medians.find("BM_CurlReuseGet");
  if (ours != reporter.medians.end() && peer != reporter.medians.end() && peer->second > 0) {
    std::printf("\nSeparate runs, median of %d: HttpClient %.1f us, libcurl with reuse %.1f us per GET, ratio %.3f\n",
                kRepetitions, ours->second, peer->second, ours->second / peer->second);
  }
  auto& c = reporter.counters;
  if (c.count("ratio")) {
    // The block ratios compare both sides under the same momentary load; their
    // median is the figure that holds still on a busy machine.
    std::printf("Interleaved, %d GETs each, median of %d runs: HttpClient %.1f us, libcurl with reuse %.1f us per GET\n"
                "HttpClient / libcurl with reuse: median of block ratios %.3f (goal <= 1.15); "
                "totals %.3f, fastest blocks %.3f\n",
                kRequests, kRepetitions, c["ours_us"], c["libcurl_us"], c["median_block_ratio"], c["ratio"],
                c["best_block_ratio"]);
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
