// SPDX-License-Identifier: MIT
#include "app/service/service_answer.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>

#include "app/ui/qt_text.h"
#include "web/text_helpers.h"

namespace rd::app {
namespace {

// Codes are small integers; a wider one is not a code of the service's.
constexpr double kLargestCode = 999999999.0;

std::optional<QString> code_text(const QJsonValue& value) {
  if (value.isDouble()) {
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kLargestCode) return std::nullopt;
    return QString::number(static_cast<qint64>(d));
  }
  if (value.isString()) {
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,9}$"));
    const QString text = value.toString();
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return QString::number(text.toLongLong());  // "00" and "-0" are the code 0
  }
  return std::nullopt;
}

}  // namespace

QString network_failure_text() { return QStringLiteral("网络连接失败，请检查网络后重试。"); }

QString missing_token_text() {
  return QStringLiteral(
      "登录没有完成：网站的用户中心没有给出登录凭据，程序无法继续，即将退出。请稍后重新打开程序再登录。");
}

QString unrecognised_answer_text() { return QStringLiteral("服务器返回了无法识别的内容，请稍后重试。"); }

QString service_message(const Utf8Text& answer, const QString& fallback) {
  const QString message = qstr_wide(unescape_to_utf16(json_value_of_utf8(answer, "msg")));
  return message.trimmed().isEmpty() ? fallback : message;
}

std::optional<QJsonObject> read_json_object(const Utf8Text& body) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

std::optional<ServiceAnswer> read_service_answer(const Utf8Text& body) {
  std::optional<QJsonObject> object = read_json_object(body);
  if (!object) return std::nullopt;
  ServiceAnswer answer;
  answer.object = std::move(*object);
  const std::optional<QString> code = code_text(answer.object.value(QStringLiteral("code")));
  if (!code) return std::nullopt;
  answer.code = *code;
  return answer;
}

}  // namespace rd::app
