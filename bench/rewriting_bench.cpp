// SPDX-License-Identifier: MIT
// The rewriting as the user meets it, with the real main window on Qt's offscreen
// platform:
//   - rewrite_round_trip: from the press of 按钮1 until the result is painted in
//     超级编辑框3, the request going over HTTPS to the demo server as a logged-in
//     account. The peer is the least program doing the same work: the same form
//     posted with plain libcurl (one easy handle kept, so its connection stays open)
//     to the same server, the result read out of the answer and set into a plain
//     QTextEdit, until that is painted. Ours and the peer alternate (AB BA AB ...),
//     kPairs pairs; the figure is the median of the pairs' ratios. Goal: <= 1.15.
//   - memory_after_500_rewritings: the resident memory of the process after 500
//     rewritings of different texts (compare view shown, history on) less that after
//     the first 20, the allocator's free pages handed back before each reading
//     (malloc_trim), so what is left is what the client keeps. The service is a
//     stand-in behind the request seam, answering at once, so only the client's
//     memory moves. Goal: growth <= 5 MiB.
// Without the demo server, its login or the article a measure is "not measured" and
// the program fails.
#include <curl/curl.h>
#include <malloc.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/login/remembered_login.h"
#include "app/main/main_window.h"
#include "app/rewriting/result_compare.h"
#include "app/rewriting/rewriting.h"
#include "app/session/session.h"
#include "app/ui/qt_text.h"
#include "app/ui/ui_services.h"
#include "app/workspace/workspace_panel.h"
#include "bench_support.h"
#include "demo_server_process.h"
#include "web/answer_fields.h"
#include "web/script_text.h"

namespace {

constexpr int kPairs = 30;
constexpr double kRoundTripGoal = 1.15;
constexpr int kRewritings = 500;
constexpr int kBaseline = 20;
constexpr double kGrowthGoalMiB = 5.0;
constexpr int kGiveUpMs = 30000;
constexpr char kAccount[] = "vipdemo";
constexpr char kPassword[] = "vipdemo123";
constexpr char kCaptcha[] = "K7TQ";

// Runs the event loop until `done` holds; false when it did not within kGiveUpMs.
// The loop sleeps between events as a program's does (a 1 ms tick looks at `done`
// again): spinning would take a core from the client's own workers.
bool run_until(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  QTimer tick;
  tick.start(1);
  while (!done()) {
    if (waited.elapsed() > kGiveUpMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Notes the time of the first paint of a widget after arm().
class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget* widget) { widget->installEventFilter(this); }
  void arm(const QElapsedTimer* clock) {
    clock_ = clock;
    painted_ns_ = -1;
  }
  bool painted() const { return painted_ns_ >= 0; }
  qint64 painted_ns() const { return painted_ns_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && clock_ && painted_ns_ < 0) painted_ns_ = clock_->nsecsElapsed();
    return false;
  }

 private:
  const QElapsedTimer* clock_ = nullptr;
  qint64 painted_ns_ = -1;
};

size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A libcurl handle trusting the demo server's CA, with its cookie engine on.
CURL* demo_handle(const std::string& ca_file, std::string* body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  return curl;
}

// Logs the demo account in as the client does (captcha, then the verify form) and
// returns its session cookie "PHPSESSID=...", or "" with `why` set.
std::string log_in(const std::string& site_root, const std::string& ca_file, std::string& why) {
  std::string body;
  CURL* curl = demo_handle(ca_file, &body);
  const std::string captcha_url = site_root + "/zb_users/plugin/vorin_us/function/yanzhengcode.php";
  curl_easy_setopt(curl, CURLOPT_URL, captcha_url.c_str());
  CURLcode code = curl_easy_perform(curl);
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray(kPassword), QCryptographicHash::Md5).toHex();  // lower-case hex
  const std::string form = std::string("username=") + kAccount + "&password=" + digest.toStdString() +
                           "&vercode=" + kCaptcha + "&savedate=0";
  const std::string verify_url = site_root + "/zb_users/plugin/vorin_us/cmd.php?act=verify";
  std::string cookie;
  if (code == CURLE_OK) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, verify_url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    code = curl_easy_perform(curl);
  }
  if (code != CURLE_OK) {
    why = std::string("the login failed: ") + curl_easy_strerror(code);
  } else if (body.find("\"code\":0") == std::string::npos) {
    why = "the login was refused: " + body;
  } else {
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
    for (curl_slist* c = cookies; c; c = c->next) {
      // Netscape cookie-file lines: the name is the sixth tab-separated field.
      const QList<QByteArray> fields = QByteArray(c->data).split('\t');
      if (fields.size() >= 7 && fields[5] == "PHPSESSID") cookie = "PHPSESSID=" + fields[6].toStdString();
    }
    curl_slist_free_all(cookies);
    if (cookie.empty()) why = "the login set no session cookie";
  }
  curl_easy_cleanup(curl);
  return cookie;
}

// The article's first `length` characters from `offset` (wrapping round).
QString article_slice(const QString& article, qsizetype offset, qsizetype length) {
  offset %= article.size();
  QString slice = article.mid(offset, length);
  if (slice.size() < length) slice += article.left(length - slice.size());
  return slice;
}

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The main window of `session` as after a login, its history in `dir`.
std::unique_ptr<rd::app::MainWindow> open_main_window(rd::app::Session& session, const QTemporaryDir& dir) {
  rd::app::set_settings_folder(dir.path().toStdString());
  session.history().set_file(dir.path() + QStringLiteral("/history.sqlite3"));
  rd::app::set_message_box_handler([](const rd::app::BoxRequest& r) {
    std::fprintf(stderr, "message box: %s\n", r.text.toUtf8().constData());
    return rd::app::BoxAnswer::Ok;
  });
  session.account().is_vip = false;
  auto window = std::make_unique<rd::app::MainWindow>(session);
  window->set_account(QString::fromLatin1(kAccount));
  window->show();
  run_until([] { return true; });
  return window;
}

struct MainControls {
  QTextEdit* in = nullptr;
  QTextEdit* out = nullptr;
  QAbstractButton* start = nullptr;
  bool complete() const { return in && out && start; }
};

MainControls controls_of(QWidget* window) {
  return {window->findChild<QTextEdit*>(QStringLiteral("超级编辑框1")),
          window->findChild<QTextEdit*>(QStringLiteral("超级编辑框3")),
          window->findChild<QAbstractButton*>(QStringLiteral("按钮1"))};
}

// Presses 按钮1 and waits for the result: false when none came. `clock` runs from
// the press; `paint` is armed on it.
bool rewrite_once(rd::app::MainWindow& window, const MainControls& c, QElapsedTimer& clock, PaintClock* paint) {
  c.out->clear();
  run_until([] { return true; });
  bool arrived = false;
  const QMetaObject::Connection changed = QObject::connect(c.out, &QTextEdit::textChanged, [&] {
    if (!c.out->document()->isEmpty() && !arrived) {
      arrived = true;
      if (paint) paint->arm(&clock);
    }
  });
  clock.start();
  c.start->click();
  const bool done = run_until([&] {
    return arrived && (!paint || paint->painted()) && rd::app::running_rewritings() == 0 &&
           !window.workspace()->compare()->busy();
  });
  QObject::disconnect(changed);
  return done;
}

void measure_round_trip(const QString& article) {
  QTemporaryDir dir;
  if (!dir.isValid()) {
    rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, "no temporary folder");
    return;
  }
  rd::bench::DemoServerProcess server(RD_DEMO_SERVER_BIN, (dir.path() + QStringLiteral("/demo")).toStdString(),
                                      {"--fixed-captcha", kCaptcha});
  const std::string site_root = server.field("site_root");
  const std::string ca_file = server.field("ca_file");
  if (!server.ready() || site_root.empty() || ca_file.empty()) {
    rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal,
                                  "the demo server did not come up (" RD_DEMO_SERVER_BIN ")");
    return;
  }
  std::string why;
  const std::string cookie = log_in(site_root, ca_file, why);
  if (cookie.empty()) {
    rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, why);
    return;
  }
  qputenv("REWRITE_DESK_SITE_ROOT", QByteArray::fromStdString(site_root));
  qputenv("REWRITE_DESK_CA_FILE", QByteArray::fromStdString(ca_file));
  rd::app::Session session;
  session.account().session_cookies.set(cookie);

  std::unique_ptr<rd::app::MainWindow> window = open_main_window(session, dir);
  const MainControls c = controls_of(window.get());
  if (!c.complete()) {
    rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, "the main window lacks its controls");
    return;
  }
  const QString text = article_slice(article, 0, 1000);
  c.in->setPlainText(text);
  PaintClock ours_paint(c.out->viewport());

  QTextEdit plain;
  plain.resize(c.out->size());
  plain.show();
  PaintClock peer_paint(plain.viewport());
  std::string body;
  CURL* curl = demo_handle(ca_file, &body);
  const std::string url = site_root + "/zb_users/theme/Vorin_Ai/data/novip.php?type=cx";
  const std::string form = rd::app::rewriting_body(rd::app::utf8_of(text));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  auto peer_once = [&](QElapsedTimer& clock) {
    plain.clear();
    run_until([] { return true; });
    body.clear();
    clock.start();
    if (curl_easy_perform(curl) != CURLE_OK) return false;
    const rd::WideText result = rd::unescape_to_utf16(rd::text_between_utf8(body, "\"html\":\"", "\"}"));
    if (result.empty()) return false;
    peer_paint.arm(&clock);
    plain.setPlainText(rd::app::qstr_wide(result));
    return run_until([&] { return peer_paint.painted(); });
  };

  std::vector<double> ours_ms, peer_ms, ratios;
  for (int pair = -1; pair < kPairs; ++pair) {  // pair -1 warms both up, unmeasured
    double ours = 0, peer = 0;
    for (int side = 0; side < 2; ++side) {
      const bool ours_now = (side == 0) == (pair % 2 == 0);
      QElapsedTimer clock;
      if (ours_now) {
        if (!rewrite_once(*window, c, clock, &ours_paint) || c.out->toPlainText().isEmpty()) {
          rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, "the client showed no result");
          curl_easy_cleanup(curl);
          return;
        }
        ours = static_cast<double>(ours_paint.painted_ns()) / 1e6;
      } else {
        if (!peer_once(clock)) {
          rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, "libcurl got no result: " + body);
          curl_easy_cleanup(curl);
          return;
        }
        peer = static_cast<double>(peer_paint.painted_ns()) / 1e6;
      }
    }
    if (pair < 0) continue;
    ours_ms.push_back(ours);
    peer_ms.push_back(peer);
    ratios.push_back(ours / peer);
  }
  curl_easy_cleanup(curl);
  const rd::bench::Spread spread = rd::bench::spread_of(ratios);
  const double ours_median = rd::bench::spread_of(ours_ms).median;
  const double peer_median = rd::bench::spread_of(peer_ms).median;
  std::printf("rewrite_round_trip: %d pairs, press to result painted, median ours %.2f ms, libcurl %.2f ms\n", kPairs,
              ours_median, peer_median);
  rd::bench::print_result("rewrite_round_trip", ours_median, peer_median, "ms", spread.median, "<=", kRoundTripGoal,
                          "libcurl+QTextEdit", &spread);
  window.reset();
  session.history().wait_idle();
}

// The stand-in service's rewriting: a few words swapped, so the compare view has
// changes to mark, as the service sends it ("html", non-ASCII as \uXXXX).
rd::Text stand_in_answer(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("我们"), QStringLiteral("咱们"));
  result.replace(QStringLiteral("可以"), QStringLiteral("能够"));
  result.replace(QStringLiteral("的"), QStringLiteral("之"));
  rd::Text escaped;
  for (const QChar ch : result) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(ch.unicode()));
    escaped += buffer;
  }
  return R"({"code":0,"msg":"ok","html":")" + escaped + R"("})";
}

void measure_memory(const QString& article) {
  QTemporaryDir dir;
  if (!dir.isValid()) {
    rd::bench::print_not_measured("memory_after_500_rewritings", "<=", kGrowthGoalMiB, "no temporary folder");
    return;
  }
  qputenv("REWRITE_DESK_SITE_ROOT", "https://127.0.0.1:9");
  rd::app::set_service_request([](const rd::Text&, const rd::WebRequestParams& p) {
    if (p.status) *p.status = 200;
    const std::string form = p.body_text.value_or(std::string());
    const std::size_t at = form.find("Center=");
    const std::size_t end = form.find('&', at);
    const QString text = QUrl::fromPercentEncoding(QByteArray::fromStdString(form.substr(at + 7, end - at - 7)));
    return rd::to_bytes(stand_in_answer(text));
  });
  rd::app::Session session;
  std::unique_ptr<rd::app::MainWindow> window = open_main_window(session, dir);
  const MainControls c = controls_of(window.get());
  if (!c.complete()) {
    rd::bench::print_not_measured("memory_after_500_rewritings", "<=", kGrowthGoalMiB,
                                  "the main window lacks its controls");
    return;
  }
  window->workspace()->compare()->show_compare(true);
  double baseline = 0;
  for (int i = 0; i < kRewritings; ++i) {
    c.in->setPlainText(article_slice(article, i * 97, 1500));
    QElapsedTimer clock;
    if (!rewrite_once(*window, c, clock, nullptr) || c.out->toPlainText().isEmpty()) {
      rd::bench::print_not_measured("memory_after_500_rewritings", "<=", kGrowthGoalMiB,
                                    "rewriting " + std::to_string(i + 1) + " showed no result");
      rd::app::set_service_request({});
      return;
    }
    if (i + 1 == kBaseline) {
      session.history().wait_idle();
      malloc_trim(0);
      baseline = resident_mib();
    }
  }
  session.history().wait_idle();
  run_until([] { return true; });
  malloc_trim(0);
  const double after = resident_mib();
  const double growth = after - baseline;
  std::printf(
      "memory_after_500_rewritings: resident %.1f MiB after %d rewritings, %.1f MiB after %d: growth %.2f MiB\n",
      baseline, kBaseline, after, kRewritings, growth);
  // A growth of zero or less is a figure too: the bound is what counts.
  rd::bench::print_result("memory_after_500_rewritings", std::max(growth, 0.001), 0, "MiB", growth,
                          "<=", kGrowthGoalMiB, "bound");
  window.reset();
  session.history().wait_idle();
  rd::app::set_service_request({});
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QFile file(QStringLiteral(RD_WORKSPACE_ARTICLE));
  const QString article = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  if (article.size() < 2000) {
    const std::string why = "cannot read the article " RD_WORKSPACE_ARTICLE;
    rd::bench::print_not_measured("rewrite_round_trip", "<=", kRoundTripGoal, why);
    rd::bench::print_not_measured("memory_after_500_rewritings", "<=", kGrowthGoalMiB, why);
    return rd::bench::exit_status();
  }
  // A measure's name as the argument runs that one alone (for a profile of it).
  const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (only.isEmpty() || only == QLatin1String("rewrite_round_trip")) measure_round_trip(article);
  if (only.isEmpty() || only == QLatin1String("memory_after_500_rewritings")) measure_memory(article);
  curl_global_cleanup();
  return rd::bench::exit_status();
}
