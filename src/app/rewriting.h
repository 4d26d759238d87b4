#pragma once
// Rewriting: the live count of the main window's input box, the checks behind
// 按钮1 and the worker that sends the text to the service and shows the result,
// its count and the status. Also the seam through which the rewriting and the
// registration reach the service, so tests can see and answer their requests.
#include <QString>
#include <functional>

#include "base/text.h"
#include "web/web_request.h"

class QWidget;

namespace rd::app {

// Longest input the service takes, in characters (UTF-16 code units).
constexpr long kRewriteLimit = 2000;

// What 透明标签_字数统计 shows for the input box's text: its character count, or
// "超额啦！" above the limit.
QString input_count_text(const QString& input);

// One rewriting endpoint: the path after the site root and the markers around the
// result in its answer.
struct RewritingEndpoint {
  const char* path;
  const char* result_start;
  const char* result_end;
};
const RewritingEndpoint& rewriting_endpoint(bool vip);

// "Center=" + the percent-encoded input + "&Cate=1&vfcode=".
Text rewriting_body(const Text& input);

// Wires the rewriting controls of the main window (found by their object names):
// the live count on every change of 超级编辑框1 and the start on 按钮1.
void attach_rewriting(QWidget* main_window);

// What 按钮1 does: refuses an empty or too long input with its message, otherwise
// starts a worker (without waiting for it) and shows the running status.
void start_rewriting(QWidget* main_window);

// Rewriting workers started and not yet finished (their outcome not yet shown).
int running_rewritings();

// The request function of the rewriting and the registration workers. It runs on
// the worker's thread. Empty (the default) means web_request.
using ServiceRequest = std::function<Bytes(const Text& url, const WebRequestParams& params)>;
void set_service_request(ServiceRequest request);
// Sends through the current request function.
Bytes send_service_request(const Text& url, const WebRequestParams& params);

// The message for a rewriting the service refused: where to buy credits.
QString refusal_message(const Text& site_root);

}  // namespace rd::app
