// SPDX-License-Identifier: MIT
#pragma once
// Where the certificates trusted for HTTPS come from: the system's store, plus the
// file the REWRITE_DESK_CA_FILE setting names. Certificates are always verified.
//
// The system store is handed to OpenSSL as its directory of certificates under
// hashed names, which OpenSSL reads one certificate at a time as a chain needs it,
// rather than as the bundle file of the same set, which it parses whole for every
// new connection (some 140 certificates: most of the CPU time of a first HTTPS
// request). Without such a directory the bundle is used.
#include <optional>
#include <string>

namespace rd::tls_trust {

// The system's store as libcurl was built to use it.
struct SystemStore {
  std::string directory;  // certificates under hashed names; empty: none
  std::string bundle;     // one PEM file of the same set; empty: none
};

// libcurl's built-in store, unless set_system_store gave another.
SystemStore system_store();
// Tests put in a store of their own; nullopt puts libcurl's back.
void set_system_store(std::optional<SystemStore> store);

// True when `directory` holds at least one entry under a name that OpenSSL's
// directory lookup reads: eight hex digits, a dot and a number ("9d04f354.0").
bool is_hashed_directory(const std::string& directory);

}  // namespace rd::tls_trust
