#pragma once
// Checking a downloaded update against the vendor's Ed25519 signature (libsodium).
#include <string>
#include <string_view>

namespace rd {

// True exactly when `signature_base64` is a valid Ed25519 signature of `data` under
// `public_key_base64`. Both are standard Base64 ("=" padding; white space is
// skipped). A key or signature that is missing, malformed or of the wrong length
// gives false.
bool verify_update_signature(std::string_view data, std::string_view public_key_base64,
                             std::string_view signature_base64);

// The same over the whole content of file `path`; false when it cannot be read.
bool verify_update_file(const std::string& path, std::string_view public_key_base64,
                        std::string_view signature_base64);

}  // namespace rd
