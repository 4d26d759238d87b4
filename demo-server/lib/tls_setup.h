// SPDX-License-Identifier: MIT
#pragma once
// The site's own certificate authority and server certificate, made at first start
// in the data folder and reused afterwards.
#include <string>

namespace demo {

struct TlsFiles {
  std::string ca_cert;      // PEM, what clients trust (REWRITE_DESK_CA_FILE)
  std::string server_cert;  // PEM, for 127.0.0.1 and localhost, signed by the CA
  std::string server_key;   // PEM, mode 0600
};

// Creates the CA and the server certificate in `dir` when missing (or when the
// server certificate no longer fits the CA or is about to expire); keys are
// written readable by the owner only.
bool ensure_tls_files(const std::string& dir, TlsFiles& files, std::string* error);

}  // namespace demo
