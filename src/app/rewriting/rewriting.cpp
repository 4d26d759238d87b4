// SPDX-License-Identifier: MIT
#include "app/rewriting/rewriting.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QStyle>
#include <QTextEdit>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/ui/gui_thread.h"
#include "app/ui/qt_text.h"
#include "app/service/service_answer.h"
#include "app/ui/ui_services.h"
#include "platform/settings.h"
#include "web/text_helpers.h"
#include "workspace/protected_words.h"

namespace rd::app {
namespace {

std::atomic<int> g_running{0};

struct Controls {
  QTextEdit* input = nullptr;        // 超级编辑框1
  QTextEdit* output = nullptr;       // 超级编辑框3
  QLabel* input_count = nullptr;     // 透明标签_字数统计
  QLabel* output_count = nullptr;    // 透明标签_之后
  QLabel* status = nullptr;          // 透明标签4
  QAbstractButton* start = nullptr;  // 按钮1

  explicit Controls(const RewritingPanel* panel) {
    if (!panel) return;
    input = panel->input();
    output = panel->output();
    input_count = panel->input_count();
    output_count = panel->output_count();
    status = panel->status();
    start = panel->start();
  }
  bool complete() const { return input && output && input_count && output_count && status && start; }
};

// Runs on the worker's own thread. Widgets are only touched through calls queued
// to the GUI thread; the message boxes and the browser wait there too.
void rewriting_worker(QPointer<RewritingPanel> panel, QPointer<QWidget> window, SharedCookieText* cookies,
                      Utf8Text input, bool vip, ProtectedWordsSetting words) {
  BoxOwnerScope owner(window);
  RewritingAnswer answer = request_rewriting(*cookies, input, vip);
  // The text went out as typed; what the service changed of the protected words is
  // put back now.
  std::size_t restored = 0;
  if (answer.outcome == RewritingOutcome::Rewritten) {
    const QString sent = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    ProtectedResult mended = restore_protected(wide_view(sent), answer.result, words.words, {words.keep_figures});
    answer.result = std::move(mended.text);
    restored = mended.restored;
  }
  // The answer is in: the seconds stop before a box about it shows, and the status
  // says how it went while the box is up.
  post_to_gui_thread(QCoreApplication::instance(), [panel, outcome = answer.outcome] {
    if (!panel) return;
    if (RewritingRun* run = panel->run()) run->answered();
    Controls c(panel);
    if (c.complete() && outcome != RewritingOutcome::Rewritten)
      set_rewriting_status(c.status, QStringLiteral("转换失败"));
  });
  report_rewriting_failure(answer.outcome);

  post_to_gui_thread(
      QCoreApplication::instance(),
      [panel, sent = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())),
       shown = qstr_wide(answer.result), outcome = answer.outcome, restored = static_cast<int>(restored)] {
        if (panel) {
          Controls c(panel);
          if (c.complete()) {
            // Only a new result replaces the box: whatever went wrong, the last
            // result stays, and its count with it.
            if (outcome == RewritingOutcome::Rewritten) c.output->setPlainText(shown);
            c.output_count->setText(QString::number(char_count_utf16(wide_view(c.output->toPlainText()))));
            set_rewriting_status(c.status, outcome == RewritingOutcome::Rewritten ? QStringLiteral("转换成功")
                                                                                  : QStringLiteral("转换失败"));
            if (RewritingRun* run = panel->run()) run->finish(outcome, sent, shown, restored);
          }
        }
        --g_running;
      });
}

}  // namespace

QString input_count_text(const QString& input) {
  const long count = char_count_utf16(wide_view(input));
  if (count <= kRewriteLimit) return QString::number(count);
  return QStringLiteral("%1/%2 超额啦！").arg(count).arg(kRewriteLimit);
}

QString running_status_text(qint64 seconds) {
  const QString text = QStringLiteral("内容转换中请稍后...");
  return seconds < 1 ? text : text + QLatin1Char(' ') + QString::number(seconds) + QStringLiteral("秒");
}

QString result_too_long_text() {
  return QStringLiteral("服务返回的结果超出正常长度，已放弃显示。请稍后重试，或联系客服。");
}

RewritingRun::RewritingRun(RewritingPanel* panel, AccountState& account)
    : QObject(panel), panel_(panel), account_(account) {
  setObjectName(QStringLiteral("rewriting_run"));
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, &RewritingRun::show_waited);
}

void RewritingRun::begin() {
  const Controls c(panel_);
  running_ = true;
  answered_ = false;
  waited_.start();
  clock_.start();
  start_disabled_.emplace(c.start);
  c.output_count->clear();
  show_waited();
  emit running_changed(true);
}

void RewritingRun::answered() {
  answered_ = true;
  clock_.stop();
}

void RewritingRun::end() {
  running_ = false;
  answered_ = true;
  clock_.stop();
  start_disabled_.reset();
  emit running_changed(false);
}

void RewritingRun::finish(RewritingOutcome outcome, const QString& input, const QString& result, int restored) {
  end();
  emit finished(outcome, input, result);
  emit protected_restored(restored);
}

void RewritingRun::show_waited() {
  const Controls c(panel_);
  if (c.complete()) set_rewriting_status(c.status, running_status_text(waited_.elapsed() / 1000));
}

RewritingAnswer request_rewriting(SharedCookieText& cookies, const Utf8Text& input, bool vip) {
  return site::request_rewriting(settings::site_root(), input, vip, cookies);
}

void report_rewriting_failure(RewritingOutcome outcome) {
  switch (outcome) {
    case RewritingOutcome::Rewritten:
      return;
    case RewritingOutcome::NoAnswer:
      // No answer at all: buying credits would not help, so say what happened.
      info_box(network_failure_text());
      return;
    case RewritingOutcome::Unreadable:
      info_box(unrecognised_answer_text());
      return;
    case RewritingOutcome::TooLong:
      info_box(result_too_long_text());
      return;
    case RewritingOutcome::Refused: {
      const Text site_root = settings::site_root();
      info_box(refusal_message(site_root));
      open_in_browser(qstr(site_root));
      return;
    }
  }
}

QString refusal_message(const Text& site_root) {
  // The host, with its port when the site root names one, so the address works.
  const QUrl url(qstr(site_root));
  QString host = url.host();
  if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
  return QStringLiteral("伪原创失败，可能是积分不足导致请前往") + host + QStringLiteral("充值积分！");
}

void attach_rewriting(RewritingPanel* panel, AccountState& account) {
  const Controls c(panel);
  if (!c.complete()) return;
  panel->set_run(new RewritingRun(panel, account));
  QTextEdit* input = c.input;
  QLabel* count = c.input_count;
  QPointer<QLabel> caption = panel->input_caption();
  auto show_count = [input, count, caption] {
    const QString text = input->toPlainText();
    count->setText(input_count_text(text));
    // Over the limit the count is marked (the window's style sheet colours it) and
    // says what it counts itself ("2100/2000 超额啦！"), so its caption makes room.
    const bool excess = char_count_utf16(wide_view(text)) > kRewriteLimit;
    if (count->property("excess").toBool() != excess) {
      count->setProperty("excess", excess);
      count->style()->unpolish(count);
      count->style()->polish(count);
    }
    if (caption) caption->setVisible(!excess);
  };
  QObject::connect(input, &QTextEdit::textChanged, count, show_count);
  // Both counts show from the start: the empty boxes count 0.
  show_count();
  c.output_count->setText(QString::number(char_count_utf16(wide_view(c.output->toPlainText()))));
  QObject::connect(c.start, &QAbstractButton::clicked, panel, [panel] { start_rewriting(panel); });
}

void start_rewriting(RewritingPanel* panel) {
  const Controls c(panel);
  RewritingRun* run = panel ? panel->run() : nullptr;
  if (!c.complete() || !run) return;
  // One rewriting at a time: each one is charged, and its result is the one shown.
  if (run->running() || run->sentence_out()) return;
  // The input is read here, on the GUI thread; nothing below writes it back, so
  // the user's text stays in the box whatever the outcome.
  const QString typed = c.input->toPlainText();
  if (typed.isEmpty()) {
    info_box(QStringLiteral("亲,内容不能为空的哦！"));
    return;
  }
  if (char_count_utf16(wide_view(typed)) > kRewriteLimit) {
    info_box(QStringLiteral("亲,你输入的文字过多,为保证重写质量请低于2000字！"));
    return;
  }
  // The last result stays in 超级编辑框3 until a new one replaces it.
  run->begin();
  ++g_running;
  // The words as they are now, copied here on the GUI thread for the worker.
  AccountState& account = run->account();
  std::thread(rewriting_worker, QPointer<RewritingPanel>(panel), QPointer<QWidget>(panel->window()),
              &account.session_cookies, utf8_of(typed), account.is_vip, run->protected_words())
      .detach();
}

void set_rewriting_status(QLabel* status, const QString& text) {
  status->setText(text);
  status->setToolTip(QString());  // a note's details belong to the note
}

int running_rewritings() { return g_running.load(); }

void add_running_rewriting(int delta) { g_running += delta; }

}  // namespace rd::app
