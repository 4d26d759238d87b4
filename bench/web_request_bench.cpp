// SPDX-License-Identifier: MIT
// web_request (a new request object per call) against libcurl with a new easy
// handle per call: 500 sequential small GETs to a loopback server, a new connection
// for each in both; the goal is a ratio of at most 1.2. Each side runs on its own
// (five repetitions each), then both run in alternating blocks of 25 calls, so that
// both meet the same load on a shared machine; the ratio printed at the end comes
// from that interleaved run.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#define RD_BENCH_LOOPBACK
#include "bench_support.h"
#include "web/web_request.h"

namespace {

constexpr int kCalls = 500;
constexpr int kRepetitions = 5;

rd::bench::LoopbackServer& server() {
  static rd::bench::LoopbackServer s("{\"code\":\"0\",\"msg\":\"ok\"}");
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
    for (const std::string& line :
         {std::string("Accept: */*"), "Referer: " + url, std::string("Accept-Language: zh-cn"),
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

// Both sides in alternating blocks of 25 calls.
void BM_Interleaved(benchmark::State& state) {
  const rd::Text url = server().url();
  BareRequest bare(url);
  rd::bench::run_interleaved(
      state, kCalls, 25, [&] { benchmark::DoNotOptimize(web_request_once(url)); },
      [&] { benchmark::DoNotOptimize(bare.once()); });
}

BENCHMARK(BM_WebRequestGet)->Iterations(kCalls)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlNewHandleGet)->Iterations(kCalls)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Interleaved)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return rd::bench::run_http_comparison(
      argc, argv,
      {"BM_WebRequestGet", "BM_CurlNewHandleGet", "web_request", "libcurl new handle per call", kCalls, kRepetitions,
       1.2, "web_request_get_new_handle", "libcurl-new-handle"},
      [] { server(); });
}
