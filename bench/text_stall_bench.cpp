// SPDX-License-Identifier: MIT
// The longest time the GUI thread goes without returning to its event loop (a
// stall) while the real main window takes in a text of the size the file opening
// allows (1 MiB of bytes), in the shapes writers meet:
//   - text_stall_open_one_line_ascii: a file of one 1 MiB line of ASCII letters and
//     digits, no space in it (no place to break the line but anywhere);
//   - text_stall_open_one_line_cjk: a file of one line of Chinese (UTF-8, 1 MiB);
//   - text_stall_open_short_lines: a file of the article's paragraphs over and over
//     (Chinese and ASCII, many short lines, 1 MiB);
//   - text_stall_paste_one_line_ascii, text_stall_paste_short_lines: the same texts
//     pasted (Ctrl+V) into the input box from the clipboard.
// Goal: under 200 ms each.
//
// The stall is measured as gui_stall_bench does (bench/stall_meter.h): a heartbeat
// that reaches the GUI thread as input does. A run lasts from the opening (or the
// key press) until the whole text is in the box and laid out (the box's scroll
// range has not changed for 300 ms), and 100 ms after. Each scenario runs in
// kProcesses fresh processes (this program with --child), each measuring the first
// run and one more; the figure is the median of the first runs.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/session/session.h"
#include "app/main/main_window.h"
#include "app/login/remembered_login.h"
#include "app/ui/ui_services.h"
#include "app/workspace/workspace_panel.h"
#include "bench_support.h"
#include "stall_meter.h"
#include "workspace/text_file.h"

namespace {

using rd::bench::StallMeter;

constexpr int kProcesses = 3;
constexpr int kRuns = 2;  // the first and one more, in each process
constexpr double kGoalMs = 200.0;
constexpr int kSettledMs = 300;  // the scroll range unchanged this long: laid out
constexpr int kTailMs = 100;
constexpr int kGiveUpMs = 300000;  // a run that does not finish is not measured

const char* const kScenarios[] = {"open_one_line_ascii", "open_one_line_cjk", "open_short_lines",
                                  "paste_one_line_ascii", "paste_short_lines"};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

QString read_article() {
  QFile file(QStringLiteral(RD_WORKSPACE_ARTICLE));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The scenario's text, at most the file cap in UTF-8.
QString make_text(const QString& scenario, const QString& article) {
  const qsizetype cap = static_cast<qsizetype>(rd::kMaxTextFileBytes);
  QString text;
  if (scenario.endsWith(QLatin1String("one_line_ascii"))) {
    static const char kChars[] = "AbcDefGhiJklMnoPqrStuVwxYz0123456789";
    text.reserve(cap);
    for (qsizetype i = 0; i < cap; ++i) text += QLatin1Char(kChars[(i * 7 + i / 36) % 36]);
    return text;
  }
  if (scenario.endsWith(QLatin1String("one_line_cjk"))) {
    QString line = article;
    line.remove(QLatin1Char('\n'));
    line.remove(QLatin1Char('\r'));
    while (text.toUtf8().size() + line.toUtf8().size() <= cap) text += line;
    return text;
  }
  // Short lines: the article's paragraphs cut into lines of some 60 characters.
  QString lines;
  for (const QString& paragraph : article.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    for (qsizetype at = 0; at < paragraph.size(); at += 60) lines += paragraph.mid(at, 60) + QLatin1Char('\n');
  }
  while (text.toUtf8().size() + lines.toUtf8().size() <= cap) text += lines;
  return text;
}

// A child: the main window, then the scenario kRuns times. Prints
// "STALL first=<ms> later=<ms>" or "STALL failed <why>".
int child(const QString& scenario) {
  const QString article = read_article();
  if (article.size() < 1000) {
    std::printf("STALL failed cannot read the article\n");
    return 1;
  }
  const QString text = make_text(scenario, article);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString path = dir.path() + QStringLiteral("/article.txt");
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
      std::printf("STALL failed cannot write the file\n");
      return 1;
    }
  }
  rd::app::set_settings_folder(dir.path().toStdString());
  rd::app::Session session;
  session.history().set_file(dir.path() + QStringLiteral("/history.sqlite3"));
  qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
  int boxes = 0;
  rd::app::set_message_box_handler([&boxes](const rd::app::BoxRequest& r) {
    std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
    ++boxes;
    return rd::app::BoxAnswer::Ok;
  });
  auto* window = new rd::app::MainWindow(session);
  window->set_account(QStringLiteral("writer"));
  window->show();
  auto* in = window->findChild<QTextEdit*>(QStringLiteral("超级编辑框1"));
  rd::app::WorkspacePanel* panel = window->workspace();
  if (!in || !panel) {
    std::printf("STALL failed the main window lacks its controls\n");
    return 1;
  }
  const bool paste = scenario.startsWith(QLatin1String("paste"));
  std::vector<double> stalls;
  StallMeter meter;
  for (int run = 0; run < kRuns; ++run) {
    in->clear();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (paste) QGuiApplication::clipboard()->setText(text);
    bool opened = false;
    const QMetaObject::Connection done_opening =
        QObject::connect(panel, &rd::app::WorkspacePanel::file_opened, [&opened](bool ok) { opened = ok; });
    meter.start();
    QTimer::singleShot(0, [&] {
      if (paste) {
        in->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(in, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(in, &release);
        opened = true;
      } else {
        panel->open_file(path);
      }
    });
    // In, and laid out: the scroll range stays the same for kSettledMs.
    QElapsedTimer waited, still;
    waited.start();
    still.start();
    int last_range = -1;
    bool finished = false;
    while (waited.elapsed() < kGiveUpMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const int range = in->verticalScrollBar()->maximum();
      if (range != last_range) {
        last_range = range;
        still.restart();
      }
      if (opened && in->document()->characterCount() - 1 == text.size() && still.elapsed() >= kSettledMs) {
        finished = true;
        break;
      }
    }
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < kTailMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double stall = meter.stop();
    QObject::disconnect(done_opening);
    if (!finished) {
      std::printf("STALL failed in run %d: the text was not in after %d s (%lld of %lld characters)\n", run + 1,
                  kGiveUpMs / 1000, static_cast<long long>(in->document()->characterCount() - 1),
                  static_cast<long long>(text.size()));
      return 1;
    }
    if (in->toPlainText() != text) {
      std::printf("STALL failed in run %d: another text in the box\n", run + 1);
      return 1;
    }
    if (boxes != 0) {
      std::printf("STALL failed in run %d: a message box\n", run + 1);
      return 1;
    }
    stalls.push_back(stall);
  }
  std::printf("STALL first=%.3f later=%.3f chars=%lld\n", stalls[0], stalls[1], static_cast<long long>(text.size()));
  delete window;
  session.history().wait_idle();
  return 0;
}

void measure(const char* program, const QString& scenario) {
  const std::string name = "text_stall_" + scenario.toStdString();
  std::vector<double> first, later;
  QString chars;
  for (int i = 0; i < kProcesses; ++i) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program), {QStringLiteral("--child"), scenario});
    if (!child.waitForFinished(kGiveUpMs * kRuns + 60000)) child.kill();
    child.waitForFinished(5000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("STALL first="));
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || at < 0) {
      rd::bench::print_not_measured(name, "<=", kGoalMs, ("the child said: " + out.trimmed()).toStdString());
      return;
    }
    const QStringList parts = out.mid(at).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    first.push_back(parts.value(1).section(QLatin1Char('='), 1).toDouble());
    later.push_back(parts.value(2).section(QLatin1Char('='), 1).toDouble());
    chars = parts.value(3).section(QLatin1Char('='), 1);
  }
  std::printf("%s: %s characters; longest stall of the first run in each of %d processes (ms):", name.c_str(),
              chars.toUtf8().constData(), kProcesses);
  for (const double s : first) std::printf(" %.1f", s);
  std::printf("; median %.1f, worst %.1f; second runs' median %.1f\n", median(first),
              *std::max_element(first.begin(), first.end()), median(later));
  std::fflush(stdout);
  rd::bench::print_result(name, median(first), 0, "ms", median(first), "<=", kGoalMs, "bound");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  if (argc == 3 && QByteArray(argv[1]) == "--child") return child(QString::fromUtf8(argv[2]));
  // `text_stall_bench <scenario>...` measures only those.
  std::vector<QString> wanted;
  for (int i = 1; i < argc; ++i) wanted.push_back(QString::fromUtf8(argv[i]));
  if (read_article().size() < 1000) {
    for (const char* s : kScenarios)
      rd::bench::print_not_measured(std::string("text_stall_") + s, "<=", kGoalMs,
                                    "cannot read the article " RD_WORKSPACE_ARTICLE);
    return rd::bench::exit_status();
  }
  for (const char* s : kScenarios) {
    const QString scenario = QString::fromLatin1(s);
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), scenario) != wanted.end()) measure(argv[0], scenario);
  }
  return rd::bench::exit_status();
}
