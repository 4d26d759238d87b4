// SPDX-License-Identifier: MIT
#include "site/rewriting.h"

#include <cstring>
#include <exception>
#include <optional>

#include "site/service_answer.h"
#include "site/service_request.h"
#include "web/text_helpers.h"

namespace rd::site {
namespace {

const RewritingEndpoint kNonVip{"/zb_users/theme/Vorin_Ai/data/novip.php?type=cx", "\"html\":\"", "\"}"};
const RewritingEndpoint kVip{"/zb_users/theme/Vorin_Ai/data/vip.php?type=cx", "\"text\":\"", "\"}"};

// Whether the answer holds the result's markers, start and then end (an empty
// result between them is a result).
bool has_result(std::string_view answer, const RewritingEndpoint& endpoint) {
  const std::size_t start = answer.find(endpoint.result_start);
  if (start == std::string_view::npos) return false;
  return answer.find(endpoint.result_end, start + std::strlen(endpoint.result_start)) != std::string_view::npos;
}

// The result of an accepted rewriting, unescaped into `result`: Rewritten, or
// Unreadable ("success" without a result), or TooLong (over kRewriteResultLimit).
RewritingOutcome read_result(std::string_view answer, const RewritingEndpoint& endpoint, WideText& result) {
  if (!has_result(answer, endpoint)) return RewritingOutcome::Unreadable;
  const Utf8Text escaped = text_between_utf8(answer, endpoint.result_start, endpoint.result_end);
  // An escape takes at most six bytes per unit: a longer text cannot be a result
  // within the bound, and is not worth unescaping.
  if (escaped.size() > 6 * static_cast<std::size_t>(kRewriteResultLimit)) return RewritingOutcome::TooLong;
  result = unescape_to_utf16(escaped);
  if (char_count_utf16(result) <= kRewriteResultLimit) return RewritingOutcome::Rewritten;
  result.clear();
  return RewritingOutcome::TooLong;
}

}  // namespace

const RewritingEndpoint& rewriting_endpoint(bool vip) { return vip ? kVip : kNonVip; }

Text rewriting_body(std::string_view input) { return "Center=" + encode_form_value_utf8(input) + "&Cate=1&vfcode="; }

RewritingAnswer read_rewriting_answer(std::string_view answer, int status, const RewritingEndpoint& endpoint) {
  RewritingAnswer out;
  if (status == 0) {
    out.outcome = RewritingOutcome::NoAnswer;
    return out;
  }
  const std::optional<ServiceAnswer> service = read_service_answer(answer);
  if (!service) {
    out.outcome = RewritingOutcome::Unreadable;
  } else if (service->code == "0") {
    out.outcome = read_result(answer, endpoint, out.result);
  } else {
    out.outcome = RewritingOutcome::Refused;
  }
  return out;
}

RewritingAnswer request_rewriting(const Text& site_root, std::string_view input, bool vip, SharedCookieText& cookies) {
  const RewritingEndpoint& endpoint = rewriting_endpoint(vip);
  int status = 0;
  // The answer is read as it comes: UTF-8, never through code page 936.
  Utf8Text answer;
  try {
    WebRequestParams params;
    params.method = HttpMethod::Post;
    params.body_text = rewriting_body(input);
    params.shared_cookies = &cookies;
    params.status = &status;
    params.timeout_seconds = kRewritingTimeoutSeconds;
    // The service answers in place; a redirect (to a login page, to another host)
    // is no rewriting answer and is not followed.
    params.no_redirect = true;
    answer = to_text(send_service_request(site_root + endpoint.path, params));
  } catch (const std::exception&) {
    status = 0;
  }
  return read_rewriting_answer(answer, status, endpoint);
}

}  // namespace rd::site
