// SPDX-License-Identifier: MIT
#pragma once
// Certificates for HTTPS tests, made with OpenSSL once per test process in a fresh
// temporary folder (removed at exit). All PEM files.
#include <string>

namespace rd::test {

struct TestCertificates {
  std::string folder;
  std::string ca_file;        // the test CA's certificate
  std::string other_ca_file;  // a second CA that signed nothing used here
  // Issued by the test CA for 127.0.0.1 and localhost.
  std::string server_cert;
  std::string server_key;
  // Issued by the test CA for the name "wrong-host.invalid" only.
  std::string wrong_host_cert;
  std::string wrong_host_key;
};

// Empty paths when generation failed.
const TestCertificates& test_certificates();

}  // namespace rd::test
