// SPDX-License-Identifier: MIT
#pragma once
// Rewriting: the live count of the main window's input box, the checks behind
// 按钮1 and the worker that sends the text to the service and shows the result,
// its count and the status.
//
// The user's text leaves the input box as UTF-8 and the result comes back in
// UTF-16, so every character survives the round trip. One rewriting runs per window
// at a time: 按钮1 is disabled until it has ended, so a burst of clicks is charged once.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/rewriting/rewriting_panel.h"
#include "app/service/service_request.h"
#include "app/session/app_state.h"
#include "app/ui/keep_painting.h"
#include "base/text.h"
#include "site/rewriting.h"
#include "workspace/history_store.h"
#include "web/web_request.h"

class QLabel;
class QWidget;

namespace rd::app {

// The rewriting request's limits and time-out (site/rewriting.h).
using site::kRewriteLimit;
using site::kRewriteResultLimit;
using site::kRewritingTimeoutSeconds;

// What 透明标签_字数统计 shows for the input box's text: its character count, and
// above the limit the count against it ("2100/2000 超额啦！"). It shows from the
// window's creation ("0" for the empty box).
QString input_count_text(const QString& input);

// What 透明标签4 shows while a rewriting has waited `seconds`:
// "内容转换中请稍后..." at first, then "内容转换中请稍后... 23秒".
QString running_status_text(qint64 seconds);

// Shown instead of a result over kRewriteResultLimit.
QString result_too_long_text();

// The request and its answer (site/rewriting.h).
using site::rewriting_body;
using site::rewriting_endpoint;
using site::RewritingAnswer;
using site::RewritingEndpoint;
using site::RewritingOutcome;

// One request to the rewriting service: `input` to the endpoint of the account's
// kind, the answer read, with the site of this session and the login's `cookies`.
// Runs on a worker thread (it blocks); shows nothing.
RewritingAnswer request_rewriting(SharedCookieText& cookies, const Utf8Text& input, bool vip);

// Tells the user what went wrong, as 按钮1's worker does: the refusal with the site
// opened in the browser, the network failure, an unreadable or too long answer;
// nothing for a result. From a worker it waits until the box is closed.
void report_rewriting_failure(RewritingOutcome outcome);

// Wires the rewriting controls of `panel`: the live count on every change of
// 超级编辑框1 and the start on 按钮1; makes the panel's RewritingRun. The rewritings
// are the `account`'s, which outlives the window.
void attach_rewriting(RewritingPanel* panel, AccountState& account);

// What 按钮1 does: refuses an empty or too long input with its message, otherwise
// starts a worker (without waiting for it) and shows the running status. Does
// nothing while the window's rewriting still runs.
void start_rewriting(RewritingPanel* panel);

// Writes 透明标签4 (its row gives it the room a longer text needs).
void set_rewriting_status(QLabel* status, const QString& text);

// Rewriting workers started and not yet finished (their outcome not yet shown),
// those of runs in pieces included.
int running_rewritings();
// A run in pieces counts its worker in: +1 when it starts, -1 once its outcome has
// been shown.
void add_running_rewriting(int delta);

// The running rewriting of one main window: 按钮1 disabled, the result count blank
// (the figure of the kept result would be stale) and the seconds waited in the status,
// renewed every second on the GUI thread.
class RewritingRun : public QObject {
  Q_OBJECT
 public:
  RewritingRun(RewritingPanel* panel, AccountState& account);
  // The account whose rewritings these are.
  AccountState& account() const { return account_; }
  // From begin() until end(): 按钮1 takes no further press.
  bool running() const { return running_; }
  // A sentence of the result is out to the service (重新改写这句): no other
  // rewriting starts meanwhile.
  bool sentence_out() const { return sentence_out_; }
  void set_sentence_out(bool out) { sentence_out_ = out; }
  // Still waiting for the service (the answer not in yet).
  bool waiting() const { return running_ && !answered_; }
  void begin();
  // The answer is in: the seconds stop, also while a box about it is still up.
  void answered();
  void end();
  // end(), then finished(): 按钮1's run is over and its outcome shown.
  // `restored`: protected occurrences put back into the result.
  void finish(RewritingOutcome outcome, const QString& input, const QString& result, int restored = 0);
  // The account's protected words, put back into each result; read when a
  // rewriting starts.
  void set_protected_words(ProtectedWordsSetting words) { protected_words_ = std::move(words); }
  const ProtectedWordsSetting& protected_words() const { return protected_words_; }

 signals:
  // begin() and end(): a rewriting of the window started or ended.
  void running_changed(bool running);
  // A rewriting of 按钮1 has ended: the text sent, and the result (empty unless
  // Rewritten).
  void finished(rd::app::RewritingOutcome outcome, const QString& input, const QString& result);
  // After finished(): how many protected occurrences the result got back (0 too).
  void protected_restored(int count);

 private:
  void show_waited();

  RewritingPanel* panel_;
  AccountState& account_;
  QTimer clock_;
  QElapsedTimer waited_;
  bool running_ = false;
  bool answered_ = true;
  bool sentence_out_ = false;
  ProtectedWordsSetting protected_words_;
  std::optional<DisabledWhileRunning> start_disabled_;  // 按钮1, its focus given back at the end
};

// The message for a rewriting the service refused: where to buy credits.
QString refusal_message(const Text& site_root);

}  // namespace rd::app
