// SPDX-License-Identifier: MIT
// The rewriting paths that run while the user waits, measured through the real
// widgets on Qt's offscreen platform with 2000 characters in the box:
// - one keystroke in 超级编辑框1: the edit itself, then the live count wired by
//   attach_rewriting (toPlainText, its count in UTF-16 units, label);
// - the count handler alone, without the edit;
// - showing a result: unescape_to_utf16 of the service's escaped answer, the output
//   box filled and its count taken (and each part alone).
// Goal: under 1 ms each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <cstdio>
#include <cstdlib>

#include "app/ui/qt_text.h"
#include "bench_support.h"
#include "app/rewriting/rewriting.h"
#include "web/text_helpers.h"

namespace {

// 2000 characters: Chinese runs with ASCII words, punctuation and line breaks.
QString mixed_text() {
  const QString chinese = QStringLiteral("伪原创工具可以帮助作者快速改写文章内容，让表达更加流畅自然。");
  const QString ascii = QStringLiteral(" AI writing 2024 ");
  QString out;
  int i = 0;
  while (out.size() < 2000) {
    out += chinese.left(12 + i % 7) + ascii;
    if (i % 5 == 4) out += QLatin1Char('\n');
    ++i;
  }
  out.truncate(2000);
  return out;
}

// The same text as the service sends it: non-ASCII characters as \uXXXX, line
// breaks as \n.
rd::Text escaped(const QString& text) {
  rd::Text out;
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) {
      out += "\\n";
    } else if (c.unicode() < 0x80) {
      out.push_back(static_cast<char>(c.unicode()));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c.unicode()));
      out += buffer;
    }
  }
  return out;
}

// The rewriting panel at its size in the main window, wired as the main window wires it.
struct Controls {
  Controls() {
    panel.resize(456, 650);
    rd::app::attach_rewriting(&panel, account);
    input = panel.input();
    output = panel.output();
    input_count = panel.input_count();
    output_count = panel.output_count();
    panel.show();
    QApplication::processEvents();
  }
  rd::app::AccountState account;
  rd::app::RewritingPanel panel;
  QTextEdit* input = nullptr;
  QTextEdit* output = nullptr;
  QLabel* input_count = nullptr;
  QLabel* output_count = nullptr;
};

// One keystroke per iteration, alternately typing a character at the end of 1999
// and deleting it again, so the box holds 1999 or 2000 characters.
void BM_KeystrokeWithLiveCount(benchmark::State& state) {
  Controls c;
  c.input->setPlainText(mixed_text().left(1999));
  QTextCursor cursor = c.input->textCursor();
  cursor.movePosition(QTextCursor::End);
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      cursor.deletePreviousChar();
    } else {
      cursor.insertText(QStringLiteral("字"));
    }
    typed = !typed;
  }
  if (c.input_count->text() != QStringLiteral("1999") && c.input_count->text() != QStringLiteral("2000"))
    state.SkipWithError("the live count did not follow the edits");
}
BENCHMARK(BM_KeystrokeWithLiveCount)->Unit(benchmark::kMicrosecond);

// The same edits with the live count disconnected: what the box costs by itself.
void BM_KeystrokeWithoutCount(benchmark::State& state) {
  QTextEdit input;
  input.setAcceptRichText(false);
  input.resize(456, 256);
  input.show();
  input.setPlainText(mixed_text().left(1999));
  QTextCursor cursor = input.textCursor();
  cursor.movePosition(QTextCursor::End);
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      cursor.deletePreviousChar();
    } else {
      cursor.insertText(QStringLiteral("字"));
    }
    typed = !typed;
  }
}
BENCHMARK(BM_KeystrokeWithoutCount)->Unit(benchmark::kMicrosecond);

// The count handler alone on a full box: toPlainText, the count, label.
void BM_LiveCountHandler2000(benchmark::State& state) {
  Controls c;
  c.input->setPlainText(mixed_text());
  for (auto _ : state) c.input_count->setText(rd::app::input_count_text(c.input->toPlainText()));
  if (c.input_count->text() != QStringLiteral("2000")) state.SkipWithError("wrong count");
}
BENCHMARK(BM_LiveCountHandler2000)->Unit(benchmark::kMicrosecond);

// Its parts: the widget's text; and the conversion to code page 936 that the count
// took before user text stopped passing that code page (kept to compare with older
// figures).
void BM_ToPlainText2000(benchmark::State& state) {
  Controls c;
  c.input->setPlainText(mixed_text());
  for (auto _ : state) benchmark::DoNotOptimize(c.input->toPlainText());
}
BENCHMARK(BM_ToPlainText2000)->Unit(benchmark::kMicrosecond);

void BM_ToCodePage936_2000(benchmark::State& state) {
  const QString text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(rd::app::text_of(text));
}
BENCHMARK(BM_ToCodePage936_2000)->Unit(benchmark::kMicrosecond);

// Showing a result of 2000 characters: unescape, fill the output box, count it.
void BM_ShowResult2000(benchmark::State& state) {
  Controls c;
  const rd::Text answer = escaped(mixed_text());
  for (auto _ : state) {
    c.output->setPlainText(rd::app::qstr_wide(rd::unescape_to_utf16(answer)));
    c.output_count->setText(QString::number(rd::char_count_utf16(rd::app::wide_view(c.output->toPlainText()))));
  }
  if (c.output_count->text() != QStringLiteral("2000")) state.SkipWithError("wrong result count");
}
BENCHMARK(BM_ShowResult2000)->Unit(benchmark::kMicrosecond);

// The two parts of showing a result: the unescaping, then the box and its count.
void BM_UnescapeResult2000(benchmark::State& state) {
  const rd::Text answer = escaped(mixed_text());
  for (auto _ : state) benchmark::DoNotOptimize(rd::app::qstr_wide(rd::unescape_to_utf16(answer)));
}
BENCHMARK(BM_UnescapeResult2000)->Unit(benchmark::kMicrosecond);

void BM_FillOutputBox2000(benchmark::State& state) {
  Controls c;
  const QString result = mixed_text();
  for (auto _ : state) {
    c.output->setPlainText(result);
    c.output_count->setText(QString::number(rd::char_count_utf16(rd::app::wide_view(c.output->toPlainText()))));
  }
}
BENCHMARK(BM_FillOutputBox2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rd::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rd::bench::print_time_bound("keystroke_with_live_count_2000", reporter.get("BM_KeystrokeWithLiveCount"), "", 0);
  rd::bench::print_time_bound("live_count_handler_2000", reporter.get("BM_LiveCountHandler2000"), "<=", 1.0);
  rd::bench::print_time_bound("unescape_result_2000", reporter.get("BM_UnescapeResult2000"), "<=", 1.0);
  rd::bench::print_time_bound("show_result_2000", reporter.get("BM_ShowResult2000"), "", 0);
  benchmark::Shutdown();
  return rd::bench::exit_status();
}
