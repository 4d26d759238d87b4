#pragma once
// Conversions at the widget boundary: the program keeps Text (code page 936),
// widgets take QString. Nowhere else are the two mixed.
#include <QByteArray>
#include <QString>

#include "base/text.h"
#include "platform/codepage.h"

namespace rd::app {

inline QString qstr(std::string_view gbk) {
  const WideText wide = to_wide(gbk, CodePage::Gbk936);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

inline Text text_of(const QString& s) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())),
                   CodePage::Gbk936);
}

// A code page 936 Text from a UTF-8 literal of the source code.
inline Text gbk(std::string_view utf8) { return gbk_from_utf8(utf8); }

inline QByteArray byte_array(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace rd::app
