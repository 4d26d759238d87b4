// SPDX-License-Identifier: MIT
// The longest time the GUI thread goes without returning to its event loop (a
// stall: no paint, no key, no click is handled meanwhile) while the real main window
// on Qt's offscreen platform
//   - shows a 2,000-character result, plain (gui_stall_result_2000);
//   - shows it in the compare view (gui_stall_compare_view_2000);
//   - opens the history window on a history of 10,000 entries
//     (gui_stall_history_open_10000).
// Goal: at most 12 ms each (under one frame at 60 Hz, with room for the paint).
//
// How a stall is seen: a 1 ms heartbeat that reaches the GUI thread as input does
// (a byte on a pipe, read by a socket notifier) notes the time between two beats;
// the longest gap while a scenario runs (from the click until every worker's
// answer is in, and 100 ms after) is that run's stall.
//
// The history window is made and drawn once ahead, hidden, about 1.5 s after the main
// window shows; that work's own longest stall is measured too, and a first run's
// figure is the larger of the two.
//
// The first time in a process is what a user meets (the first result after the
// login, the first opening of the history window): classes, fonts and styles are
// set up then. So each scenario runs in kProcesses fresh processes (this program
// started again with --child), each measuring the first run ("first") and then
// kLaterRuns more ("later"). The figure is the median of the first runs; their worst
// and the later runs' median are printed beside it.
//
// The rewriting service is a stand-in behind the client's request seam that answers
// at once with a rewriting of the text (words swapped for synonyms or other words of
// the article, some dropped or added), so the compare view has scattered changes to
// mark. The history is made once by make-history (the start-up benchmark's). Without
// its article, the history or the main window a scenario is "not measured" and the
// program fails.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/session/session.h"
#include "app/workspace/history_window.h"
#include "app/main/main_window.h"
#include "app/ui/qt_text.h"
#include "app/login/remembered_login.h"
#include "app/rewriting/result_compare.h"
#include "app/rewriting/rewriting.h"
#include "app/ui/ui_services.h"
#include "app/workspace/workspace_panel.h"
#include "bench_support.h"
#include "stall_meter.h"
#include "workspace/segment.h"

namespace {

using rd::bench::StallMeter;

constexpr int kProcesses = 5;
constexpr int kLaterRuns = 4;
constexpr double kGoalMs = 12.0;
constexpr int kTailMs = 100;      // measured on after the last answer is in
constexpr int kGiveUpMs = 30000;  // a scenario that does not finish is not measured

// Runs the event loop until `done` holds (false when it did not within kGiveUpMs),
// then kTailMs more.
bool run_until(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > kGiveUpMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QElapsedTimer tail;
  tail.start();
  while (tail.elapsed() < kTailMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return true;
}

// Everything handed to the history's thread so far has run: a marker is posted
// behind it and its answer awaited through the event loop (waiting on the GUI thread
// itself would be a stall of the benchmark's own making).
bool history_settled(rd::app::MainWindow* window) {
  bool answered = false;
  window->session().history().call<int>(
      window, [](rd::HistoryStore*) { return 0; }, [&answered](int) { answered = true; });
  return run_until([&answered] { return answered; });
}

std::u16string read_article(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return std::u16string(rd::app::wide_view(QString::fromUtf8(file.readAll())));
}

// The stand-in service's rewriting of `text`.
std::u16string rewrite(std::u16string_view text) {
  static constexpr std::pair<std::u16string_view, std::u16string_view> kSynonyms[] = {
      {u"很多", u"许多"}, {u"发现", u"察觉"}, {u"可以", u"能够"}, {u"希望", u"期望"}, {u"开始", u"着手"},
      {u"简单", u"容易"}, {u"居民", u"住户"}, {u"邻居", u"街坊"}, {u"地方", u"场所"}, {u"问题", u"难题"},
      {u"需要", u"必须"}, {u"办法", u"方法"}, {u"因为", u"由于"}, {u"但是", u"不过"}, {u"城市", u"都市"},
  };
  std::unordered_map<std::u16string_view, std::u16string_view> synonyms;
  for (const auto& [a, b] : kSynonyms) {
    synonyms[a] = b;
    synonyms[b] = a;
  }
  std::vector<std::u16string_view> words;
  const std::vector<rd::Token> tokens = rd::segment_words(text);
  for (const rd::Token& t : tokens)
    if (t.kind == rd::TokenKind::Word) words.push_back(text.substr(t.begin, t.length));
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> roll(0, 1);
  std::u16string out;
  for (const rd::Token& t : tokens) {
    const std::u16string_view word = text.substr(t.begin, t.length);
    const double r = roll(random);
    if (t.kind == rd::TokenKind::Word) {
      if (const auto s = synonyms.find(word); s != synonyms.end() && r < 0.7) {
        out += s->second;
        continue;
      }
      if (r < 0.2) {
        out += words[random() % words.size()];
        continue;
      }
      if (r < 0.25) continue;
      if (r < 0.28) out += u"其实";
    }
    out += word;
  }
  return out;
}

// As the service sends it: "html" with every character outside ASCII letters and
// digits as \uXXXX.
rd::Text service_answer(std::u16string_view result) {
  rd::Text escaped;
  for (const char16_t u : result) {
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
      escaped += static_cast<char>(u);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
      escaped += buffer;
    }
  }
  return R"({"code":0,"msg":"ok","html":")" + escaped + R"("})";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One scenario in this process: `prepare` (not measured), then `action` posted to
// the event loop once the meter runs, until `done`; the first run and kLaterRuns
// more. Prints "STALL first=<ms> later=<ms>,<ms>..." or "STALL failed <why>".
int run_scenario(const std::function<void()>& prepare, const std::function<void()>& action,
                 const std::function<bool()>& done, const std::function<std::string()>& fault, double ahead_ms = 0) {
  std::vector<double> stalls;
  std::vector<double> calls;  // how long the action's own call took
  StallMeter meter;
  for (int run = 0; run <= kLaterRuns; ++run) {
    prepare();
    meter.start();
    bool acted = false;
    QTimer::singleShot(0, [&] {
      QElapsedTimer call;
      call.start();
      action();
      calls.push_back(static_cast<double>(call.nsecsElapsed()) / 1e6);
      acted = true;
    });
    const bool finished = run_until([&] { return acted && done(); });
    const double stall = meter.stop();
    const std::string wrong = finished ? fault() : "it did not finish";
    if (!wrong.empty()) {
      std::printf("STALL failed in run %d: %s\n", run + 1, wrong.c_str());
      return 1;
    }
    stalls.push_back(stall);
  }
  std::printf("STALL first=%.3f later=", stalls[0]);
  for (std::size_t i = 1; i < stalls.size(); ++i) std::printf("%s%.3f", i > 1 ? "," : "", stalls[i]);
  std::printf(" call_first=%.3f ahead=%.3f\n", calls[0], ahead_ms);
  return 0;
}

// The parent: each scenario in kProcesses children; one RESULT line each.
void measure(const char* program, const char* name, const QString& scenario, const QString& history) {
  std::vector<double> first;
  std::vector<double> later;
  std::vector<double> first_calls;
  std::vector<double> aheads;  // the stall of work done ahead of the first run (0: none)
  for (int i = 0; i < kProcesses; ++i) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program), {QStringLiteral("--child"), scenario, history});
    if (!child.waitForFinished(kGiveUpMs * 4)) child.kill();
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("STALL first="));
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || at < 0) {
      rd::bench::print_not_measured(name, "<=", kGoalMs, ("the child said: " + out.trimmed()).toStdString());
      return;
    }
    const QStringList parts = out.mid(at).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    aheads.push_back(parts.value(4).section(QLatin1Char('='), 1).toDouble());
    first.push_back(std::max(parts.value(1).section(QLatin1Char('='), 1).toDouble(), aheads.back()));
    for (const QString& v : parts.value(2).section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
      later.push_back(v.toDouble());
    first_calls.push_back(parts.value(3).section(QLatin1Char('='), 1).toDouble());
  }
  std::printf("%s: longest stall of the first run in each of %d processes (ms):", name, kProcesses);
  for (const double s : first) std::printf(" %.2f", s);
  std::printf(
      "; median %.2f, worst %.2f; later runs' median %.2f (%zu runs); the first run's own call "
      "(click or opening) took %.2f (median)\n",
      median(first), *std::max_element(first.begin(), first.end()), median(later), later.size(), median(first_calls));
  if (median(aheads) > 0) {
    std::printf("%s: of which the stall of the work done ahead (while the user reads the new window), median %.2f ms\n",
                name, median(aheads));
  }
  std::fflush(stdout);
  rd::bench::print_result(name, median(first), 0, "ms", median(first), "<=", kGoalMs, "bound");
}

// A child: the main window, then one scenario ("result", "compare" or "history";
// `history` the 10,000-entry file for the last).
int child(const QString& scenario, const QString& history_file) {
  const std::u16string article = read_article(RD_WORKSPACE_ARTICLE);
  if (article.size() < 2000) {
    std::printf("STALL failed cannot read the article\n");
    return 1;
  }
  const std::u16string input = article.substr(0, 2000);
  const std::u16string rewritten = rewrite(input);
  const rd::Text answer = service_answer(rewritten);

  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  rd::app::set_settings_folder(dir.path().toStdString());
  rd::app::Session session;
  session.history().set_file(scenario == QLatin1String("history") ? history_file
                                                                  : dir.path() + QStringLiteral("/history.sqlite3"));
  // Nothing the window does on its own reaches out: the site is nowhere.
  qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
  int boxes = 0;
  rd::app::set_message_box_handler([&boxes](const rd::app::BoxRequest& r) {
    std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
    ++boxes;
    return rd::app::BoxAnswer::Ok;
  });
  session.account().is_vip = false;
  rd::app::set_service_request([&answer](const rd::Text&, const rd::WebRequestParams& p) {
    if (p.status) *p.status = 200;
    return rd::to_bytes(answer);
  });

  auto* window = new rd::app::MainWindow(session);
  window->set_account(QStringLiteral("writer"));
  window->show();
  run_until([] { return true; });
  auto* in = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  auto* out = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框3"));
  auto* start = window->findChild<QAbstractButton*>(QStringLiteral("按钮1"));
  rd::app::WorkspacePanel* panel = window->workspace();
  if (!in || !out || !start || !panel) {
    std::printf("STALL failed the main window lacks its controls\n");
    return 1;
  }
  int code = 1;
  if (scenario == QLatin1String("history")) {
    // The history window opened on 10,000 entries of the account, once the main
    // window has made it ahead, hidden, in passes of its own while the user reads;
    // the longest stall of that making counts as the first run's too.
    double ahead = 0;
    {
      StallMeter meter;
      meter.start();
      QElapsedTimer waited;
      waited.start();
      run_until([&] {
        const auto* made = window->findChild<rd::app::HistoryWindow*>();
        return (made && made->ready_ahead()) || waited.elapsed() > kGiveUpMs;
      });
      ahead = meter.stop();
    }
    const auto* made = window->findChild<rd::app::HistoryWindow*>();
    if (!made || !made->ready_ahead()) {
      std::printf("STALL failed the history window was not made ahead\n");
      return 1;
    }
    QPointer<rd::app::HistoryWindow> history;
    auto close_history = [&history] {
      delete history.data();
      run_until([] { return true; });
    };
    auto open = [&] { history = panel->show_history(); };
    auto listed = [&history] { return history && !history->busy(); };
    code = run_scenario(
        close_history, open, listed,
        [&]() -> std::string {
          const auto* list = history ? history->findChild<QTreeWidget*>() : nullptr;
          if (!list || !history->isVisible()) return "no history window";
          if (list->topLevelItemCount() == 0) return "an empty list";
          return boxes == 0 ? "" : "a message box";
        },
        ahead);
    close_history();
  } else {
    // A result shown: 按钮1 with the input in the box, until the result, its
    // comparison and its history entry are in.
    const QString input_text = rd::app::qstr_wide(input);
    const QString result_text = rd::app::qstr_wide(rewritten);
    const bool compare = scenario == QLatin1String("compare");
    panel->compare()->show_compare(compare);
    auto prepare = [&] {
      out->clear();
      in->setPlainText(input_text);
      history_settled(window);
    };
    auto click = [start] { start->click(); };
    auto result_in = [panel, out] {
      return !out->document()->isEmpty() && rd::app::running_rewritings() == 0 && !panel->compare()->busy();
    };
    code = run_scenario(prepare, click, result_in, [&]() -> std::string {
      if (out->toPlainText() != result_text) return "another result: " + out->toPlainText().left(40).toStdString();
      if (panel->compare()->change_rate() <= 0) return "no change rate";
      if (panel->compare()->compare_shown() != compare) return "the compare view in the wrong state";
      if (!history_settled(window)) return "the history did not settle";
      return boxes == 0 ? "" : "a message box";
    });
  }
  delete window;
  session.history().wait_idle();
  rd::app::set_service_request({});
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  if (argc == 4 && QByteArray(argv[1]) == "--child")
    return child(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));

  if (read_article(RD_WORKSPACE_ARTICLE).size() < 2000) {
    for (const char* r : {"gui_stall_result_2000", "gui_stall_compare_view_2000", "gui_stall_history_open_10000"})
      rd::bench::print_not_measured(r, "<=", kGoalMs, "cannot read the article " RD_WORKSPACE_ARTICLE);
    return rd::bench::exit_status();
  }
  measure(argv[0], "gui_stall_result_2000", QStringLiteral("result"), {});
  measure(argv[0], "gui_stall_compare_view_2000", QStringLiteral("compare"), {});

  QTemporaryDir dir;
  const QString full = dir.path() + QStringLiteral("/history.sqlite3");
  QProcess maker;
  maker.start(QStringLiteral(RD_MAKE_HISTORY_BIN),
              {QStringLiteral(RD_WORKSPACE_ARTICLE), full, QStringLiteral("10000")});
  if (!dir.isValid() || !maker.waitForFinished(600000) || maker.exitStatus() != QProcess::NormalExit ||
      maker.exitCode() != 0) {
    rd::bench::print_not_measured("gui_stall_history_open_10000", "<=", kGoalMs,
                                  "make-history failed: " + maker.readAllStandardError().toStdString());
  } else {
    measure(argv[0], "gui_stall_history_open_10000", QStringLiteral("history"), full);
  }
  return rd::bench::exit_status();
}
