// SPDX-License-Identifier: MIT
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

namespace rd {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU converters are not thread-safe but cheap to keep: one per thread.
UConverter* gbk_converter() {
  thread_local std::unique_ptr<UConverter, ConverterCloser> cnv = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> c(ucnv_open("windows-936-2000", &status));
    if (U_SUCCESS(status)) {
      UErrorCode sub_status = U_ZERO_ERROR;
      ucnv_setSubstChars(c.get(), "?", 1, &sub_status);
    } else {
      c.reset();
    }
    return c;
  }();
  if (cnv) ucnv_reset(cnv.get());
  return cnv.get();
}

WideText utf8_to_wide(std::string_view bytes) {
  WideText out;
  out.resize(bytes.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Text wide_to_utf8(std::u16string_view wide) {
  Text out;
  out.resize(wide.size() * 3);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, wide.data(),
                     static_cast<int32_t>(wide.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

WideText to_wide(std::string_view bytes, CodePage cp) {
  if (bytes.empty()) return {};
  if (cp == CodePage::Utf8) return utf8_to_wide(bytes);
  // Fast path: ASCII is the same in code page 936 and UTF-16.
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return WideText(bytes.begin(), bytes.end());
  UConverter* cnv = gbk_converter();
  if (!cnv) return {};
  WideText out;
  out.resize(bytes.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Text from_wide(std::u16string_view wide, CodePage cp) {
  if (wide.empty()) return {};
  if (cp == CodePage::Utf8) return wide_to_utf8(wide);
  bool ascii = true;
  for (char16_t c : wide) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return Text(wide.begin(), wide.end());
  UConverter* cnv = gbk_converter();
  if (!cnv) return {};
  Text out;
  out.resize(wide.size() * 2 + 1);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), wide.data(),
                                         static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace rd
