// SPDX-License-Identifier: MIT
#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace rd::test {
namespace {

// Deleters so each OpenSSL object is freed by the unique_ptr that owns it, including on every
// early return in generate.
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// A fresh P-256 EC key, or a null Key when OpenSSL fails; generate checks all four keys before it
// makes any certificate.
Key make_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

// Builds one extension from its text form, with issuer and subject set in the context, and appends
// it to cert; the built extension is freed here whether or not adding it succeeded.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed
// when `issuer` is null). `alt_names` empty makes a CA.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, const char* alt_names,
               long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  // Version value 2 denotes an X.509 v3 certificate, which the extensions added below need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from one hour ago, so a small clock difference does not make it not yet valid, until 7 ×
  // 24 × 3600 = 604800 seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Rewrite Desk tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate signs itself, so its issuer name equals its subject and its
  // authority key identifier comes from itself.
  X509* signer = issuer ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  // A null alt_names selects the CA branch; any other value is used as the leaf's subject
  // alternative names.
  const bool is_ca = alt_names == nullptr;
  // The subject key identifier goes first, because for a self-signed certificate "keyid:always"
  // reads the issuer's identifier from this same certificate.
  bool ok = add_extension(c, signer, NID_subject_key_identifier, "hash") &&
            add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(c, signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(c, signer, NID_subject_alt_name, alt_names);
  }
  // A failed extension or a failed signature gives null, and cert's deleter frees the partly built
  // certificate.
  if (!ok || X509_sign(c, issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Writes the certificate when cert is non-null, otherwise key as an unencrypted private key; a
// failing fclose also makes the result false.
bool write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

// Owns the temporary folder and removes it, with everything in it, when the static in
// test_certificates is destroyed at exit; removal errors are ignored.
struct Generated {
  TestCertificates paths;
  ~Generated() {
    if (!paths.folder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(paths.folder, ec);
    }
  }
};

bool generate(TestCertificates& out) {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "rd-test-certs-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  // Set right after creation, before any later step can fail, so the folder is still removed at
  // exit on failure.
  out.folder = pattern;
  const std::string dir = pattern + "/";

  Key ca_key = make_key();
  Key other_key = make_key();
  Key server_key = make_key();
  Key wrong_key = make_key();
  if (!ca_key || !other_key || !server_key || !wrong_key) return false;
  Cert ca = make_cert(ca_key.get(), "Rewrite Desk test CA", nullptr, ca_key.get(), nullptr, 1);
  Cert other = make_cert(other_key.get(), "Rewrite Desk other CA", nullptr, other_key.get(), nullptr, 2);
  if (!ca || !other) return false;
  Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), "IP:127.0.0.1,DNS:localhost", 3);
  Cert wrong = make_cert(wrong_key.get(), "wrong-host.invalid", ca.get(), ca_key.get(), "DNS:wrong-host.invalid", 4);
  if (!server || !wrong) return false;

  TestCertificates paths{out.folder,
                         dir + "ca.pem",
                         dir + "other-ca.pem",
                         dir + "server.pem",
                         dir + "server-key.pem",
                         dir + "wrong-host.pem",
                         dir + "wrong-host-key.pem"};
  if (!write_pem(paths.ca_file, ca.get(), nullptr) || !write_pem(paths.other_ca_file, other.get(), nullptr) ||
      !write_pem(paths.server_cert, server.get(), nullptr) || !write_pem(paths.server_key, nullptr, server_key.get()) ||
      !write_pem(paths.wrong_host_cert, wrong.get(), nullptr) ||
      !write_pem(paths.wrong_host_key, nullptr, wrong_key.get()))
    return false;
  // out receives the file paths only after all six files are written; after an earlier failure
  // only folder is set.
  out = paths;
  return true;
}

}  // namespace

// Generation runs once per process, inside a function-local static's initializer.
const TestCertificates& test_certificates() {
  static Generated generated;
  static const bool ok = [] {
    if (generate(generated.paths)) return true;
    const std::string folder = generated.paths.folder;
    // On failure the paths are cleared, but folder is kept so Generated still removes it at exit.
    generated.paths = TestCertificates{};
    generated.paths.folder = folder;  // still removed at exit
    return false;
  }();
  static const TestCertificates empty{};
  // A separate empty record is returned after a failed generation, so callers see empty paths.
  return ok ? generated.paths : empty;
}

}  // namespace rd::test
