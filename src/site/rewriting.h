// SPDX-License-Identifier: MIT
#pragma once
// The rewriting request: the input (UTF-8) to the endpoint of the account's kind,
// through the request seam, and the result read from the answer (UTF-16), so
// every character survives the round trip. Used for one text and for each piece
// of a long one.
#include <string_view>

#include "base/text.h"
#include "web/cookie_text.h"

namespace rd::site {

// Longest input the service takes, in characters (UTF-16 code units).
constexpr long kRewriteLimit = 2000;
// Longest result taken: a small multiple of the input's limit. A longer "result"
// is not a rewriting of the input and would hold the window while it is laid out.
constexpr long kRewriteResultLimit = 4 * kRewriteLimit;
// How long a rewriting waits for its answer: the service may take a long while
// with a full text, and giving up early would lose a result already paid for.
constexpr int kRewritingTimeoutSeconds = 120;

// One rewriting endpoint: the path after the site root and the markers around the
// result in its answer.
struct RewritingEndpoint {
  const char* path;
  const char* result_start;
  const char* result_end;
};
const RewritingEndpoint& rewriting_endpoint(bool vip);

// "Center=" + the percent-encoded input (UTF-8) + "&Cate=1&vfcode=".
Text rewriting_body(std::string_view input);

enum class RewritingOutcome {
  Rewritten,   // the service gave a result
  Refused,     // the service said no (credits used up, ...)
  NoAnswer,    // no HTTP answer at all
  TooLong,     // a "result" over kRewriteResultLimit
  Unreadable,  // not the service's answer, or "success" without a result
};

struct RewritingAnswer {
  RewritingOutcome outcome = RewritingOutcome::NoAnswer;
  WideText result;  // Rewritten only
};

// What the answer (UTF-8) to a request of `endpoint` says, `status` being the HTTP
// status (0: no answer came). Only the service's own answer can refuse: whatever
// else came back (garbage, a redirect, a code no service writes) could not be read.
RewritingAnswer read_rewriting_answer(std::string_view answer, int status, const RewritingEndpoint& endpoint);

// One request to the rewriting service through send_service_request: `input` to the
// endpoint of the account's kind, the answer read. It blocks (a worker's call).
// Nothing leaves it, not even running out of memory: that counts as no answer.
RewritingAnswer request_rewriting(const Text& site_root, std::string_view input, bool vip, SharedCookieText& cookies);

}  // namespace rd::site
