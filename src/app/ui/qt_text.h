// SPDX-License-Identifier: MIT
#pragma once
// Conversions at the widget boundary: widgets take QString. What the user types
// leaves a widget as UTF-8 (utf8_of) and what a service sends for the user comes back
// as UTF-16 (qstr_wide), so no character is lost; Text (code page 936) is for the
// places that speak it (Config.ini, fixed texts). Nowhere else are the two mixed.
#include <QByteArray>
#include <QString>
#include <optional>

#include "base/text.h"
#include "platform/codepage.h"

namespace rd::app {

inline QString qstr(std::string_view gbk) {
  const WideText wide = to_wide(gbk, CodePage::Gbk936);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

inline Text text_of(const QString& s) {
  return from_wide(
      std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())),
      CodePage::Gbk936);
}

// User text, as the services take it.
inline Utf8Text utf8_of(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return Utf8Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
inline std::u16string_view wide_view(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}
inline QString qstr_wide(std::u16string_view wide) {
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

// The code page 936 Text of `s` when the code page holds every character of it
// (a store in that code page could give it back); nullopt otherwise.
inline std::optional<Text> exact_text_of(const QString& s) {
  Text text = text_of(s);
  if (qstr(text) != s) return std::nullopt;
  return text;
}

// A code page 936 Text from a UTF-8 literal of the source code.
inline Text gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

inline QByteArray byte_array(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace rd::app
