// SPDX-License-Identifier: MIT
#pragma once
// Whether an answer is the rewriting service's own: its answers are JSON objects
// with a "code" member, 0 for success. Anything else that comes back (an error
// page, a proxy's or a captive portal's page, an answer cut short, a number no
// service writes as its code) says nothing about the request, and nothing may act
// on it as if the service had said no: it is an answer that could not be read.
// Also the messages shown for the service's answers (UTF-8).
#include <optional>
#include <string_view>

#include "base/text.h"
#include "json/json_document.h"

namespace rd::site {

// The message for a request that got no HTTP answer at all.
inline constexpr char kNetworkFailureText[] = "网络连接失败，请检查网络后重试。";
// For an answer that should carry a message but carries none that can be read
// (garbage, NUL bytes, an empty "msg").
inline constexpr char kUnrecognisedAnswerText[] = "服务器返回了无法识别的内容，请稍后重试。";
// Shown before the program ends when the service took the login but its user
// centre gives no token: without it no later request can be made.
inline constexpr char kMissingTokenText[] =
    "登录没有完成：网站的用户中心没有给出登录凭据，程序无法继续，即将退出。请稍后重新打开程序再登录。";

// Whether `body` (UTF-8) is one well-formed JSON text (RFC 8259, valid UTF-8, a
// leading byte order mark allowed, nesting at most 1024 deep) whose top value is an
// object. The tree reader is lenient; this is what keeps garbage out.
bool is_json_object(std::string_view body);

// `body` (UTF-8) as a JSON object; none when it is not one.
std::optional<JsonDocument> read_json_object(std::string_view body);

struct ServiceAnswer {
  JsonDocument object;  // the whole answer
  Text code;            // the "code" member as decimal text ("0" for success)
};

// The answer read from `body` (UTF-8): a JSON object whose "code" is an integer,
// written as a number or as a string of digits (an optional "-" first), of at most
// nine digits. None for anything else.
std::optional<ServiceAnswer> read_service_answer(std::string_view body);

// Whether `text` is empty or only white space (Unicode's separators, tab to
// carriage return and next line).
bool is_blank(std::u16string_view text);

// The service's "msg" of a UTF-8 answer, unescaped; none when it is missing, empty
// or blank, so no box is ever shown empty.
std::optional<WideText> service_message(std::string_view answer);
// The same with `fallback` (UTF-8) in place of none.
WideText service_message_or(std::string_view answer, std::string_view fallback = kUnrecognisedAnswerText);

}  // namespace rd::site
