// SPDX-License-Identifier: MIT
#include "publication.h"

#include <sodium.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "text_util.h"

namespace demo {

namespace {

// Reads the whole file as binary. Returns false when it cannot be opened or the stream goes bad.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

bool write_file(const std::string& path, const std::string& bytes, bool private_file) {
  // Removing first means the file is always created anew, so a leftover file's mode is not kept
  // and the chmod below applies to a fresh file before any byte is written to it.
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Narrowed to owner-only before the write, so the secret key bytes are never written while the
  // file has its creation mode.
  if (private_file) ::chmod(path.c_str(), 0600);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Lone LF becomes CR LF; CR LF stays.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A line feed gets a CR only when none precedes it: "a\nb" becomes "a\r\nb", "a\r\nb" stays,
    // and a leading "\n" becomes "\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// `bytes` as one gzip member (RFC 1952).
bool gzip(const std::string& bytes, std::string& out) {
  z_stream z{};
  // Window bits 15 + 16 ask zlib for the gzip wrapper (header and CRC trailer) around a 32
  // KiB-window deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // The buffer is sized by deflateBound plus slack, so a single deflate call with Z_FINISH can
  // finish the stream; any result other than Z_STREAM_END counts as failure.
  out.resize(deflateBound(&z, bytes.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  // Trimmed to what deflate actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

}  // namespace

std::string update_statement(const std::string& version, const std::string& file_name, const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  // The hex buffer holds 64 lower-case digits plus the terminating NUL that sodium_bin2hex writes.
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // Only the version and name are converted to code page 936; the fixed words and the hex are
  // ASCII, which that code page keeps unchanged.
  return "Rewrite Desk update\nversion: " + rd::utf8_to_gbk(version) + "\nfile: " + rd::utf8_to_gbk(file_name) +
         "\nsha256: " + hex + "\n";
}

std::string announced_file_name(const Publication& pub) {
  if (pub.url_override.empty()) return pub.file_name;
  std::string path = pub.url_override.substr(0, pub.url_override.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  // With no slash, rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
  return path.substr(path.rfind('/') + 1);
}

bool seal_publication(Publication& pub, const UpdateSigner& signer, std::string* error) {
  // The signature covers the announced name, so setting url_override needs a new seal. The old
  // compressed copy is cleared first, so none is left when gzip is off.
  pub.signature = signer.sign_base64(update_statement(pub.version, announced_file_name(pub), pub.bytes));
  pub.gzip_bytes.clear();
  if (pub.gzip && !gzip(pub.bytes, pub.gzip_bytes)) {
    if (error) *error = "cannot compress the published file";
    return false;
  }
  return true;
}

bool UpdateSigner::load_or_create(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::string key_path = (fs::path(dir) / "update-signing-key.bin").string();
  public_key_file_ = (fs::path(dir) / "update-public-key.txt").string();
  std::string sk;
  // A missing, unreadable or wrongly sized key file makes a fresh key pair, which replaces the
  // file with owner-only mode.
  if (!read_file(key_path, sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char raw[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, raw);
    sk.assign(reinterpret_cast<char*>(raw), sizeof raw);
    sodium_memzero(raw, sizeof raw);
    if (!write_file(key_path, sk, true)) {
      if (error) *error = "cannot write " + key_path;
      return false;
    }
  }
  secret_key_ = sk;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  // The public key is derived from the loaded secret key, so the public-key file rewritten at each
  // start always matches the key that signs.
  crypto_sign_ed25519_sk_to_pk(pk, reinterpret_cast<const unsigned char*>(secret_key_.data()));
  public_key_b64_ = base64(std::string(reinterpret_cast<char*>(pk), sizeof pk));
  if (!write_file(public_key_file_, public_key_b64_ + "\n", false)) {
    if (error) *error = "cannot write " + public_key_file_;
    return false;
  }
  return true;
}

std::string UpdateSigner::sign_base64(const std::string& message) const {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret_key_.data()));
  return base64(std::string(reinterpret_cast<char*>(sig), sizeof sig));
}

std::string download_name(const std::string& version) {
  std::string safe;
  // Example: "1.2 beta/x" keeps "1.2betax". A version of only dots, or one with nothing left,
  // becomes "update".
  for (char c : version)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      safe += c;
  // Dots alone would make "." or ".." path segments.
  if (safe.find_first_not_of('.') == std::string::npos) safe = "update";
  return "rewrite-desk-" + safe;
}

bool make_publication(const std::string& version, const std::string& path, const std::string& log,
                      const std::string& data_dir, const UpdateSigner& signer, Publication& out, std::string* error) {
  Publication pub;
  pub.version = version;
  pub.log = log;
  pub.file_name = download_name(version);
  // With no file given, the published bytes are a one-line text naming the version. source_path
  // stays empty to mark this case.
  if (path.empty()) {
    pub.bytes = "Rewrite Desk demo update " + version + "\n";
    std::string placeholder = (std::filesystem::path(data_dir) / "published-placeholder.bin").string();
    if (!write_file(placeholder, pub.bytes, false)) {
      if (error) *error = "cannot write " + placeholder;
      return false;
    }
  } else if (!read_file(path, pub.bytes)) {
    if (error) *error = "cannot read the file to publish: " + path;
    return false;
  } else {
    pub.source_path = path;
  }
  if (!seal_publication(pub, signer, error)) return false;
  // `out` is replaced only on success, so a failed attempt leaves the caller's previous
  // publication as it was.
  out = std::move(pub);
  return true;
}

std::string update_text(const Publication& pub, const std::string& download_base) {
  std::string url = pub.url_override.empty() ? download_base + "/download/" + pub.file_name : pub.url_override;
  // The size is that of the uncompressed bytes, even when the download is served gzip-compressed,
  // and the log's lines become CR LF inside its brackets.
  std::string text = "版本号：【" + pub.version + "】\r\n" + "下载地址：【" + url + "】\r\n" + "文件大小：【" +
                     std::to_string(pub.bytes.size()) + "】\r\n" + "更新内容：【" + crlf_lines(pub.log) + "】\r\n" +
                     "签名：【" + pub.signature + "】\r\n";
  // The whole text, including the full-width brackets and labels, is converted to code page 936
  // only at the end.
  return rd::utf8_to_gbk(text);
}

}  // namespace demo
