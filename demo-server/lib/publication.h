// SPDX-License-Identifier: MIT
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
  std::string sign_base64(const std::string& message) const;
  const std::string& public_key_base64() const { return public_key_b64_; }
  const std::string& public_key_file() const { return public_key_file_; }

 private:
  std::string secret_key_;  // crypto_sign_SECRETKEYBYTES
  std::string public_key_b64_;
  std::string public_key_file_;
};

struct Publication {
  std::string version;       // free text, as it appears in gx.txt
  std::string file_name;     // last path segment of the download address
  std::string bytes;         // the published file
  std::string signature;     // base64 Ed25519 signature of the statement (see update_statement)
  std::string log;           // UTF-8 change log, lines separated by "\n"
  std::string url_override;  // non-empty: the download address to announce instead
  std::string source_path;   // the file read, empty for the placeholder
  bool gzip = false;         // serve the download gzip-compressed to clients that accept it
  std::string gzip_bytes;    // `bytes` compressed, while `gzip` is set
};

// The statement the vendor signs for a publication: four LF-ended lines,
// "Rewrite Desk update", "version: V", "file: NAME", "sha256: HEX", with the version
// and the name as the client reads them from gx.txt (code page 936), NAME the last
// path segment of the announced download address, HEX the lower-case SHA-256 of
// the file.
std::string update_statement(const std::string& version, const std::string& file_name, const std::string& bytes);

// The file name the announced download address carries.
std::string announced_file_name(const Publication& pub);

// Signs `pub` for its version, announced address and bytes, and prepares the
// compressed copy when it is served compressed. Call again after changing any of
// them.
bool seal_publication(Publication& pub, const UpdateSigner& signer, std::string* error);

// The download name for a version: "rewrite-desk-" + the version's letters, digits,
// dots, dashes and underscores ("update" when none remain).
std::string download_name(const std::string& version);

// Reads `path` (or, when empty, writes a small placeholder for the version into
// `data_dir` and uses it) and signs it for its own download address.
bool make_publication(const std::string& version, const std::string& path, const std::string& log,
                      const std::string& data_dir, const UpdateSigner& signer, Publication& out, std::string* error);

// The update text in code page 936, CR LF lines: version, download address, file
// size in bytes ("文件大小：【N】"), change log and signature.
std::string update_text(const Publication& pub, const std::string& download_base);

}  // namespace demo
