// SPDX-License-Identifier: MIT
#include "platform/md5.h"

#include <openssl/evp.h>

namespace rd {

Text md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static const char hex[] = "0123456789abcdef";
  Text out;
  out.reserve(length * 2);
  // Each digest byte becomes two lower-case digits, high nibble first: 0x3C gives "3c". The byte
  // count is the one EVP_Digest reported, so 16 bytes give 32 digits.
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace rd
