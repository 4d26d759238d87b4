#include "platform/update_signature.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace rd {
namespace {

// Decodes standard Base64 into exactly `size` bytes; false for anything else.
bool decode_exact(std::string_view b64, std::size_t size, unsigned char* out) {
  if (b64.empty()) return false;
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, b64.data(), b64.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return len == size && end == b64.data() + b64.size();
}

}  // namespace

bool verify_update_signature(std::string_view data, std::string_view public_key_base64,
                             std::string_view signature_base64) {
  if (sodium_init() < 0) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  if (!decode_exact(public_key_base64, sizeof pk, pk)) return false;
  if (!decode_exact(signature_base64, sizeof sig, sig)) return false;
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk) == 0;
}

bool verify_update_file(const std::string& path, std::string_view public_key_base64,
                        std::string_view signature_base64) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  std::string data(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (size > 0 && !in.read(data.data(), size)) return false;
  // The file must not have grown while it was read.
  if (in.peek() != std::char_traits<char>::eof()) return false;
  return verify_update_signature(data, public_key_base64, signature_base64);
}

}  // namespace rd
