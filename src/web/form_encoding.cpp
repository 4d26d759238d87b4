// SPDX-License-Identifier: MIT
#include "web/form_encoding.h"

#include <cstdint>

#include "platform/codepage.h"

namespace rd {

// Empty text returns at once, skipping the conversion; anything else is read as code page 936,
// converted to UTF-8 and then percent-encoded.
Text encode_form_value(std::string_view text) {
  if (text.empty()) return {};
  return encode_form_value_utf8(gbk_to_utf8(text));
}

Text encode_form_value_utf8(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // Only these 64 bytes pass unchanged, so "_", "~" and space are encoded too, for example a
    // space becomes "%20" and the UTF-8 bytes C3 A9 become "%C3%A9".
    if (b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

Text base64_encode(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes is packed into 24 bits and read as four 6-bit indexes, for
  // example "Man" gives 0x4D616E, indexes 19, 22, 5, 46 and the text "TWFu".
  for (; i + 3 <= text.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(text[i]) << 16) |
                            (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One or two leftover bytes are zero-filled: one byte gives two characters and "==", for example
  // "M" gives "TQ==", and two bytes give three characters and "=".
  const std::size_t rest = text.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace rd
