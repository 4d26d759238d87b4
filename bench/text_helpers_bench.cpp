// SPDX-License-Identifier: MIT
// The text helpers that run on the user's typing and on every rewriting answer:
// char_count runs at every keystroke in the input box, unescape_text on each result;
// the program's own rewriting path now takes unescape_to_utf16 (the same script,
// UTF-16 in and out). Each builds a fresh script engine per call. Goal: under 1 ms
// each for 2000 characters.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_support.h"
#include "platform/codepage.h"
#include "platform/script_engine.h"
#include "web/text_helpers.h"

namespace {

// 2000 characters: runs of Chinese with ASCII words, punctuation and line breaks.
rd::WideText mixed_text() {
  const std::u16string_view chinese = u"伪原创工具可以帮助作者快速改写文章内容，让表达更加流畅自然。";
  const std::u16string_view ascii = u" AI writing 2024 ";
  rd::WideText out;
  std::size_t i = 0;
  while (out.size() < 2000) {
    out.append(chinese.substr(0, 12 + i % 7));
    out.append(ascii);
    if (i % 5 == 4) out.append(u"\r\n");
    ++i;
  }
  out.resize(2000);
  if (out.back() == u'\r') out.back() = u'.';
  return out;
}

// The same text as the service sends it: every non-ASCII character as \uXXXX.
rd::Text escaped(const rd::WideText& text) {
  rd::Text out;
  for (const char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

void BM_CharCount2000(benchmark::State& state) {
  const rd::Text text = rd::from_wide(mixed_text(), rd::CodePage::Gbk936);
  for (auto _ : state) benchmark::DoNotOptimize(rd::char_count(text));
  state.counters["count"] = static_cast<double>(rd::char_count(text));
}
BENCHMARK(BM_CharCount2000)->Unit(benchmark::kMicrosecond);

void BM_UnescapeText2000Escaped(benchmark::State& state) {
  const rd::Text text = escaped(mixed_text());
  for (auto _ : state) benchmark::DoNotOptimize(rd::unescape_text(text));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_UnescapeText2000Escaped)->Unit(benchmark::kMicrosecond);

void BM_UnescapeText2000Plain(benchmark::State& state) {
  const rd::Text text = rd::from_wide(mixed_text(), rd::CodePage::Gbk936);
  for (auto _ : state) benchmark::DoNotOptimize(rd::unescape_text(text));
}
BENCHMARK(BM_UnescapeText2000Plain)->Unit(benchmark::kMicrosecond);

void BM_UnescapeToUtf16_2000Escaped(benchmark::State& state) {
  const rd::Text text = escaped(mixed_text());
  for (auto _ : state) benchmark::DoNotOptimize(rd::unescape_to_utf16(text));
  if (rd::unescape_to_utf16(text) != mixed_text()) state.SkipWithError("wrong result");
}
BENCHMARK(BM_UnescapeToUtf16_2000Escaped)->Unit(benchmark::kMicrosecond);

// What every call pays before any work: a fresh engine and its teardown.
void BM_ScriptEngineCreate(benchmark::State& state) {
  for (auto _ : state) {
    rd::ScriptEngine engine;
    benchmark::DoNotOptimize(engine.valid());
  }
}
BENCHMARK(BM_ScriptEngineCreate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rd::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rd::bench::print_time_bound("char_count_2000", reporter.get("BM_CharCount2000"), "<=", 1.0);
  rd::bench::print_time_bound("unescape_text_2000_escaped", reporter.get("BM_UnescapeText2000Escaped"), "<=", 1.0);
  rd::bench::print_time_bound("unescape_text_2000_plain", reporter.get("BM_UnescapeText2000Plain"), "<=", 1.0);
  rd::bench::print_time_bound("unescape_to_utf16_2000_escaped", reporter.get("BM_UnescapeToUtf16_2000Escaped"),
                              "<=", 1.0);
  benchmark::Shutdown();
  return rd::bench::exit_status();
}
