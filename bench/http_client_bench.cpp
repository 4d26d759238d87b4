// SPDX-License-Identifier: MIT
// HttpClient against a bare libcurl easy handle: 2000 sequential small GETs to a
// loopback server, the connection reused in both; the goal is a ratio of at most
// 1.15. Each side runs on its own (five repetitions each), and then both run in
// alternating blocks of 50 requests, so that both meet the same load on a shared
// machine; the ratio printed at the end comes from that interleaved run.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#define RD_BENCH_LOOPBACK
#include "bench_support.h"
#include "platform/http_session.h"
#include "titles/http_client.h"

namespace {

constexpr int kRequests = 2000;
constexpr int kRepetitions = 5;

rd::bench::LoopbackServer& server() {
  static rd::bench::LoopbackServer s("{\"RData\":[\"one\",\"two\"]}");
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
    if (curl_easy_perform(easy) != CURLE_OK || curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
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

// Both sides in alternating blocks of 50 requests.
void BM_Interleaved(benchmark::State& state) {
  const rd::Text url = server().url();
  rd::HttpClient client;
  std::string body;
  CURL* easy = bare_handle(url, &body);
  rd::bench::run_interleaved(
      state, kRequests, 50,
      [&] {
        client.open("GET", url);
        client.send_text();
        benchmark::DoNotOptimize(client.response_bytes());
      },
      [&] {
        body.clear();
        curl_easy_perform(easy);
      });
  curl_easy_cleanup(easy);
}

BENCHMARK(BM_HttpClientGet)->Iterations(kRequests)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlReuseGet)->Iterations(kRequests)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return rd::bench::run_http_comparison(argc, argv,
                                        {"BM_HttpClientGet", "BM_CurlReuseGet", "HttpClient", "libcurl with reuse",
                                         kRequests, kRepetitions, 1.15, "http_client_get_reuse", "libcurl-reuse"},
                                        [] { server(); });
}
