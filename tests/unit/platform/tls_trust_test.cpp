// SPDX-License-Identifier: MIT
// What HTTPS requests trust: the system store (its hashed directory, or its bundle
// where there is no such directory) together with the REWRITE_DESK_CA_FILE file,
// neither one replacing the other. The system store is a folder of the test's own
// here, holding the test CA or another one.
#include "platform/detail/tls_trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "platform/request_object.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace rd::tls_trust {
namespace {

namespace fs = std::filesystem;

// OpenSSL's hashed name of a PEM certificate's subject ("9d04f354.0"), or "".
std::string hashed_name(const std::string& pem_file) {
  FILE* f = std::fopen(pem_file.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return {};
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

class ScopedSystemStore {
 public:
  explicit ScopedSystemStore(SystemStore store) { set_system_store(std::move(store)); }
  ~ScopedSystemStore() { set_system_store(std::nullopt); }
};

class TlsTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(certs.ca_file.empty());
    ASSERT_TRUE(server.ok());
    root = fs::temp_directory_path() / ("rd-tls-trust-" + std::to_string(::getpid()));
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // A fresh folder holding `cas` under their hashed names (empty: an empty folder).
  std::string directory_of(const std::vector<std::string>& cas) {
    const fs::path dir = root / ("dir" + std::to_string(++made));
    fs::create_directories(dir);
    for (const std::string& ca : cas) fs::copy_file(ca, dir / hashed_name(ca));
    return dir.string();
  }
  // A fresh bundle file holding `cas` one after the other.
  std::string bundle_of(const std::vector<std::string>& cas) {
    const fs::path file = root / ("bundle" + std::to_string(++made) + ".pem");
    std::ofstream out(file, std::ios::binary);
    for (const std::string& ca : cas) out << std::ifstream(ca, std::ios::binary).rdbuf();
    return file.string();
  }

  const test::TestCertificates& certs = test::test_certificates();
  test::TestServer server{certs.server_cert, certs.server_key};
  fs::path root;
  int made = 0;
};

TEST_F(TlsTrust, TheSystemStoreAndTheExtraFileAreTrustedTogether) {
  const std::string ca = certs.ca_file;
  const std::string other = certs.other_ca_file;
  ASSERT_FALSE(hashed_name(ca).empty());
  struct Case {
    const char* name;
    std::vector<std::string> directory;  // the system store's hashed directory
    bool no_directory;                   // none at all: the bundle stands for the store
    std::vector<std::string> bundle;
    std::optional<std::string> extra;  // REWRITE_DESK_CA_FILE
    bool trusted;
  } cases[] = {
      {"directory holds the CA, no extra file", {ca}, false, {}, std::nullopt, true},
      {"directory holds the CA, the extra file another", {ca}, false, {}, other, true},
      {"directory holds another, the extra file the CA", {other}, false, {}, ca, true},
      {"directory holds another, no extra file", {other}, false, {}, std::nullopt, false},
      {"directory holds another, the extra file another", {other}, false, {}, other, false},
      {"directory holds the CA, the extra file unreadable", {ca}, false, {}, "/nonexistent/ca.pem", true},
      {"no directory: the bundle holds the CA, the extra file another", {}, true, {ca}, other, true},
      {"no directory: the bundle holds another, the extra file the CA", {}, true, {other}, ca, true},
      {"no directory: neither holds the CA", {}, true, {other}, other, false},
      {"a directory without hashed names: the bundle holds the CA", {}, false, {ca}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemStore store;
    if (!c.no_directory) store.directory = directory_of(c.directory);
    if (!c.bundle.empty()) store.bundle = bundle_of(c.bundle);
    if (c.directory.empty() && !c.no_directory) {
      // A folder of certificates under their own names only: not a hashed directory.
      fs::copy_file(ca, fs::path(store.directory) / "test-ca.pem");
    }
    ScopedSystemStore system(store);
    test::ScopedEnv extra("REWRITE_DESK_CA_FILE", c.extra);
    const std::size_t before = server.count();

    // Both libcurl layers that speak HTTPS: the Internet layer and the request object.
    const internet::FetchResult fetched = internet::fetch_uncached(server.url("/"));
    EXPECT_EQ(fetched.status, c.trusted ? 200 : 0);
    const auto request = RequestObject::create();
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->open("GET", server.url("/")));
    EXPECT_EQ(request->send(), c.trusted);
    EXPECT_EQ(request->status(), c.trusted ? 200 : 0);
    // A refused certificate ends the request before it is sent.
    EXPECT_EQ(server.count() - before, c.trusted ? 2u : 0u);
  }
}

TEST_F(TlsTrust, HashedDirectoriesAreKnownByTheirEntryNames) {
  struct Case {
    std::vector<const char*> entries;
    bool hashed;
  } cases[] = {
      {{"9d04f354.0"}, true},
      {{"README", "9d04f354.12"}, true},
      {{"9D04F354.1"}, true},
      {{}, false},
      {{"ca-certificates.crt", "README"}, false},
      {{"9d04f354.r0"}, false},  // a revocation list's name
      {{"9d04f35.0"}, false},    // seven digits
      {{"9d04f354.0x"}, false},
      {{"9d04f354."}, false},
      {{"9d04g354.0"}, false},
  };
  for (const Case& c : cases) {
    const fs::path dir = root / ("names" + std::to_string(++made));
    fs::create_directories(dir);
    for (const char* entry : c.entries) std::ofstream(dir / entry) << "x";
    EXPECT_EQ(is_hashed_directory(dir.string()), c.hashed) << dir;
  }
  EXPECT_FALSE(is_hashed_directory((root / "missing").string()));
  EXPECT_FALSE(is_hashed_directory(""));
}

}  // namespace
}  // namespace rd::tls_trust
