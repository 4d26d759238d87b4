#include "publication.h"

#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "text_util.h"

namespace demo {

namespace {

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
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  if (private_file) ::chmod(path.c_str(), 0600);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Lone LF becomes CR LF; CR LF stays.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

bool UpdateSigner::load_or_create(const std::string& dir, std::string* error) {
  namespace fs = std::filesystem;
  std::string key_path = (fs::path(dir) / "update-signing-key.bin").string();
  public_key_file_ = (fs::path(dir) / "update-public-key.txt").string();
  std::string sk;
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
  crypto_sign_ed25519_sk_to_pk(pk, reinterpret_cast<const unsigned char*>(secret_key_.data()));
  public_key_b64_ = base64(std::string(reinterpret_cast<char*>(pk), sizeof pk));
  if (!write_file(public_key_file_, public_key_b64_ + "\n", false)) {
    if (error) *error = "cannot write " + public_key_file_;
    return false;
  }
  return true;
}

std::string UpdateSigner::sign_base64(const std::string& bytes) const {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(secret_key_.data()));
  return base64(std::string(reinterpret_cast<char*>(sig), sizeof sig));
}

std::string download_name(const std::string& version) {
  std::string safe;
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
  pub.signature = signer.sign_base64(pub.bytes);
  out = std::move(pub);
  return true;
}

std::string update_text(const Publication& pub, const std::string& download_base) {
  std::string url = pub.url_override.empty() ? download_base + "/download/" + pub.file_name : pub.url_override;
  std::string text = "版本号：【" + pub.version + "】\r\n" + "下载地址：【" + url + "】\r\n" + "更新内容：【" +
                     crlf_lines(pub.log) + "】\r\n" + "签名：【" + pub.signature + "】\r\n";
  return rd::gbk_from_utf8(text);
}

}  // namespace demo
