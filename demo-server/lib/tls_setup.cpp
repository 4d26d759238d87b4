// SPDX-License-Identifier: MIT
#include "tls_setup.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace demo {

namespace {

// Deleters that let unique_ptr free OpenSSL keys and certificates on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Makes an EC P-256 key; a null result is reported as an error by both callers in
// ensure_tls_files.
PkeyPtr new_key() { return PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// Sets both issuer and subject in the context so that "hash" and "keyid:always" can be computed
// from them. Returns false when the value text is not accepted or the extension cannot be added.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` with common name `cn`, signed by `issuer_key`; a null
// `issuer` makes it self-signed.
X509Ptr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long days, bool ca) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit lets the 16 random bytes encode as a positive DER integer of at most 16
  // octets; a set top bit would need an extra leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // notBefore starts an hour in the past, so a client whose clock lags slightly still accepts the
  // certificate. notAfter for the server is 825 days ahead, which is 71,280,000 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Rewrite Desk demo"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate is its own signer, so its issuer name is its own subject and the
  // extension context points at itself.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The subject key identifier comes first. For the server certificate, "keyid:always" reads the
  // CA's identifier, which the CA got from this same step.
  bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    // pathlen:0 lets this CA sign end certificates only.
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Both loopback names the tests connect to are listed.
    ok = ok && add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Any extension or signing failure gives null, and the unsigned certificate is freed by its
  // unique_ptr.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool write_cert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = PEM_write_X509(f, cert) == 1;
  // fclose is checked too, so a failed flush of the buffered PEM still counts as a failed write.
  return std::fclose(f) == 0 && ok;
}

bool write_key(const std::string& path, EVP_PKEY* key) {
  // Removing first makes fopen create a new file rather than truncate an old one that keeps its
  // old mode. chmod then narrows the file to owner read/write before the key bytes go in.
  std::filesystem::remove(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  ::chmod(path.c_str(), 0600);
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

// Returns null for a missing file or unparsable PEM; ensure_tls_files treats that as a reason to
// make a new one.
X509Ptr read_cert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

PkeyPtr read_key(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

// The server certificate still serves when the CA signed it and it is valid for
// at least another day.
bool server_cert_usable(X509* cert, X509* ca, EVP_PKEY* key) {
  // Any missing piece means the certificate is made anew.
  if (!cert || !ca || !key) return false;
  EVP_PKEY* ca_key = X509_get0_pubkey(ca);
  // The signature is checked with the CA's public key, so a server certificate from a replaced CA
  // fails here.
  if (!ca_key || X509_verify(cert, ca_key) != 1) return false;
  if (X509_check_private_key(cert, key) != 1) return false;
  time_t tomorrow = time(nullptr) + 86400;
  // X509_cmp_time is positive only when notAfter is later than now plus one day; an unreadable
  // time gives 0, which also leads to a new certificate.
  return X509_cmp_time(X509_get0_notAfter(cert), &tomorrow) > 0;
}

}  // namespace

bool ensure_tls_files(const std::string& dir, TlsFiles& files, std::string* error) {
  namespace fs = std::filesystem;
  // Fixed file names inside dir. The CA key path is not returned through TlsFiles.
  files.ca_cert = (fs::path(dir) / "ca.pem").string();
  std::string ca_key_path = (fs::path(dir) / "ca-key.pem").string();
  files.server_cert = (fs::path(dir) / "server-cert.pem").string();
  files.server_key = (fs::path(dir) / "server-key.pem").string();

  X509Ptr ca = read_cert(files.ca_cert);
  PkeyPtr ca_key = read_key(ca_key_path);
  // A CA key that does not match the CA certificate counts as missing, and both are made anew.
  if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1) {
    ca_key = new_key();
    if (!ca_key) {
      if (error) *error = "cannot make the CA key";
      return false;
    }
    ca = make_cert(ca_key.get(), "Rewrite Desk demo CA", nullptr, ca_key.get(), 3650, true);
    // The key is written before the certificate; if the certificate write fails, the next start
    // sees a mismatch and makes a new CA.
    if (!ca || !write_key(ca_key_path, ca_key.get()) || !write_cert(files.ca_cert, ca.get())) {
      if (error) *error = "cannot write the CA to " + dir;
      return false;
    }
  }

  X509Ptr server = read_cert(files.server_cert);
  PkeyPtr server_key = read_key(files.server_key);
  // Runs after the CA step because it needs the current CA. After a new CA, the old server
  // certificate fails verification and is always remade.
  if (!server_cert_usable(server.get(), ca.get(), server_key.get())) {
    server_key = new_key();
    if (!server_key) {
      if (error) *error = "cannot make the server key";
      return false;
    }
    server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 825, false);
    if (!server || !write_key(files.server_key, server_key.get()) || !write_cert(files.server_cert, server.get())) {
      if (error) *error = "cannot write the server certificate to " + dir;
      return false;
    }
  }
  return true;
}

}  // namespace demo
