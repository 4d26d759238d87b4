// SPDX-License-Identifier: MIT
#include "platform/update_signature.h"

#include <openssl/evp.h>
#include <sodium.h>

namespace rd {
namespace {

// Decodes standard Base64 into exactly `size` bytes; false for anything else.
bool decode_exact(std::string_view b64, std::size_t size, unsigned char* out) {
  if (b64.empty()) return false;
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, size, b64.data(), b64.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return len == size && end == b64.data() + b64.size();
}

bool plain_field(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// OpenSSL's SHA-256 uses the processor's SHA extensions where there are any: about
// five times libsodium's portable one here, which matters when every byte of a
// download passes through it.
struct UpdateDigest::State {
  EVP_MD_CTX* ctx = nullptr;
  bool ok = false;
  void restart() { ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1; }
};

UpdateDigest::UpdateDigest() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  state_->restart();
}

UpdateDigest::~UpdateDigest() { EVP_MD_CTX_free(state_->ctx); }

void UpdateDigest::add(const void* data, std::size_t size) {
  if (size > 0 && state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

UpdateDigest::Value UpdateDigest::finish() {
  // A digest that failed on the way stays all zeros, which no signed statement
  // names: the check then fails, as it must.
  Value out{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, out.data(), &length) != 1 || length != out.size()) out = {};
  state_->restart();
  return out;
}

std::string digest_hex(const UpdateDigest::Value& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::optional<std::string> update_statement(std::string_view version, std::string_view file_name,
                                            const UpdateDigest::Value& digest) {
  if (!plain_field(version) || !plain_field(file_name)) return std::nullopt;
  std::string out = "Rewrite Desk update\nversion: ";
  out += version;
  out += "\nfile: ";
  out += file_name;
  out += "\nsha256: ";
  out += digest_hex(digest);
  out += '\n';
  return out;
}

bool verify_update_signature(std::string_view data, std::string_view public_key_base64,
                             std::string_view signature_base64) {
  if (sodium_init() < 0) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  if (!decode_exact(public_key_base64, sizeof pk, pk)) return false;
  if (!decode_exact(signature_base64, sizeof sig, sig)) return false;
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk) == 0;
}

bool verify_update_statement(std::string_view version, std::string_view file_name, const UpdateDigest::Value& digest,
                             std::string_view public_key_base64, std::string_view signature_base64) {
  const auto statement = update_statement(version, file_name, digest);
  return statement && verify_update_signature(*statement, public_key_base64, signature_base64);
}

}  // namespace rd
