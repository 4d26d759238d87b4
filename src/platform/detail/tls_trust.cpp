// SPDX-License-Identifier: MIT
#include "platform/detail/tls_trust.h"

#include <dirent.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "platform/detail/curl_global.h"

namespace rd::tls_trust {
namespace {

// g_mutex guards g_override, the store set by set_system_store, which replaces libcurl's own while
// present.
std::mutex g_mutex;
std::optional<SystemStore> g_override;

// Asks a fresh easy handle for libcurl's built-in CA directory and bundle; either stays empty when
// libcurl reports none or no handle can be made.
SystemStore libcurl_store() {
  SystemStore store;
  detail::ensure_curl_initialised();
  if (CURL* easy = curl_easy_init()) {
    char* path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &path) == CURLE_OK && path) store.directory = path;
    path = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path) store.bundle = path;
    curl_easy_cleanup(easy);
  }
  return store;
}

// Matches names such as "5a3f0c1b.12": eight hex digits, a dot, then one or more digits. Checks
// stop at the first mismatch, so a short name ends at its terminating NUL.
bool hashed_name(const char* name) {
  std::size_t i = 0;
  for (; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  if (name[i] != '.' || !std::isdigit(static_cast<unsigned char>(name[i + 1]))) return false;
  for (i += 2; name[i] != '\0'; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

SystemStore system_store() {
  // The built-in store is read once, on the first call; an override, when set, wins.
  static const SystemStore builtin = libcurl_store();
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_override ? *g_override : builtin;
}

void set_system_store(std::optional<SystemStore> store) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = std::move(store);
}

bool is_hashed_directory(const std::string& directory) {
  // One matching entry is enough, and an empty or unreadable directory counts as not hashed.
  if (directory.empty()) return false;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (hashed_name(entry->d_name)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace rd::tls_trust
