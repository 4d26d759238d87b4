// SPDX-License-Identifier: MIT
#pragma once
// Checking a downloaded update against the vendor's Ed25519 signature (libsodium;
// the SHA-256 digest through OpenSSL's libcrypto).
//
// The vendor does not sign the file's bytes: it signs a small statement that binds
// the version the update text announces, the download's file name and the SHA-256
// digest of the file (update_statement). A file that is genuine but old, or another
// genuine file of the vendor, then fails under any other version or name, so an
// update cannot be rolled back or swapped by whoever can alter the update text. The
// digest is taken while the file streams in (UpdateDigest), never over a file held
// in memory.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rd {

// SHA-256, fed block by block. Should the digest fail inside the library, finish()
// gives all zeros, which fails every check.
class UpdateDigest {
 public:
  static constexpr std::size_t kSize = 32;
  using Value = std::array<unsigned char, kSize>;

  UpdateDigest();
  ~UpdateDigest();
  UpdateDigest(const UpdateDigest&) = delete;
  UpdateDigest& operator=(const UpdateDigest&) = delete;

  void add(const void* data, std::size_t size);
  // The digest of everything added; the object starts over afterwards.
  Value finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal.
std::string digest_hex(const UpdateDigest::Value& digest);

// The statement the vendor signs, four lines each ended by LF:
//   "Rewrite Desk update"
//   "version: " + version     (as it stands in the update text)
//   "file: " + file_name      (the last path segment of the download address)
//   "sha256: " + digest in lower-case hexadecimal
// None when the version or the name is empty or holds a control character (a line
// break would let one field pose as another).
std::optional<std::string> update_statement(std::string_view version, std::string_view file_name,
                                            const UpdateDigest::Value& digest);

// True exactly when `signature_base64` is a valid Ed25519 signature of `data` under
// `public_key_base64`. Both are standard Base64 ("=" padding; white space is
// skipped). A key or signature that is missing, malformed or of the wrong length
// gives false.
bool verify_update_signature(std::string_view data, std::string_view public_key_base64,
                             std::string_view signature_base64);

// True exactly when `signature_base64` signs the statement of `version`,
// `file_name` and `digest` under `public_key_base64`.
bool verify_update_statement(std::string_view version, std::string_view file_name, const UpdateDigest::Value& digest,
                             std::string_view public_key_base64, std::string_view signature_base64);

}  // namespace rd
