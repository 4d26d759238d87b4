#pragma once
// What the update host publishes: version, change log and the signed file, and
// the Ed25519 signing key behind the signature.
#include <string>
#include <vector>

namespace demo {

class UpdateSigner {
 public:
  // Loads the signing key from `dir`, creating it (and the public-key file) at first start.
  bool load_or_create(const std::string& dir, std::string* error);
  std::string sign_base64(const std::string& bytes) const;
  const std::string& public_key_base64() const { return public_key_b64_; }
  const std::string& public_key_file() const { return public_key_file_; }

 private:
  std::string secret_key_;  // crypto_sign_SECRETKEYBYTES
  std::string public_key_b64_;
  std::string public_key_file_;
};

struct Publication {
  std::string version;    // free text, as it appears in gx.txt
  std::string file_name;  // last path segment of the download address
  std::string bytes;      // the published file
  std::string signature;  // base64 Ed25519 signature of `bytes`
  std::string log;        // UTF-8 change log, lines separated by "\n"
  std::string url_override;  // non-empty: the download address to announce instead
  std::string source_path;   // the file read, empty for the placeholder
};

// The download name for a version: "rewrite-desk-" + the version's letters, digits,
// dots, dashes and underscores ("update" when none remain).
std::string download_name(const std::string& version);

// Reads `path` (or, when empty, writes a small placeholder for the version into
// `data_dir` and uses it) and signs it.
bool make_publication(const std::string& version, const std::string& path, const std::string& log,
                      const std::string& data_dir, const UpdateSigner& signer, Publication& out, std::string* error);

// The update text in code page 936: the four markers with their values, CR LF lines.
std::string update_text(const Publication& pub, const std::string& download_base);

}  // namespace demo
