// SPDX-License-Identifier: MIT
#pragma once
// Whether an answer is the rewriting service's own: its answers are JSON objects
// with a "code" member, 0 for success. Anything else that comes back (an error
// page, a proxy's or a captive portal's page, an answer cut short, a number no
// service writes as its code) says nothing about the request, and the program
// must not act on it as if the service had said no: it is an answer that could not
// be read. Also the messages the windows show for the service's answers.
#include <QJsonObject>
#include <QString>
#include <optional>

#include "base/text.h"

namespace rd::app {

struct ServiceAnswer {
  QJsonObject object;  // the whole answer
  QString code;        // the "code" member as decimal text ("0" for success)
};

// `body` (UTF-8) as a JSON object; none when it is not one.
std::optional<QJsonObject> read_json_object(const Utf8Text& body);

// The answer read from `body` (UTF-8): a JSON object whose "code" is an integer,
// written as a number or as a string of digits (an optional "-" first), of at most
// nine digits. None for anything else.
std::optional<ServiceAnswer> read_service_answer(const Utf8Text& body);

// The message for a request that got no HTTP answer at all.
QString network_failure_text();

// Shown for an answer that should carry a message but carries none that can be
// read (garbage, NUL bytes, an empty "msg").
QString unrecognised_answer_text();

// Shown before the program ends when the service took the login but its user
// centre gives no token: without it no later request can be made.
QString missing_token_text();

// The service's "msg" of a UTF-8 answer, unescaped; `fallback` when it is empty or
// blank, so no box is ever shown empty.
QString service_message(const Utf8Text& answer, const QString& fallback = unrecognised_answer_text());

}  // namespace rd::app
