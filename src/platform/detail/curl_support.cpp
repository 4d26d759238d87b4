// SPDX-License-Identifier: MIT
#include "platform/detail/curl_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/detail/tls_trust.h"

namespace rd::curl_support {
namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// The combined bundle for one extra file, or nullptr when the file cannot be read.
const std::string* combined_bundle(const std::string& system_bundle, const std::string& extra_path) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;  // key: path and modification time

  std::error_code ec;
  const auto stamp = std::filesystem::last_write_time(extra_path, ec);
  if (ec) return nullptr;
  const std::string key = system_bundle + '\n' + extra_path + '\n' + std::to_string(stamp.time_since_epoch().count());

  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return &it->second;
  std::string extra;
  if (!read_file(extra_path, extra)) return nullptr;
  std::string bundle;
  if (!system_bundle.empty()) read_file(system_bundle, bundle);  // a missing system store leaves just the extra file
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  bundle += extra;
  return &cache.emplace(key, std::move(bundle)).first->second;
}

// Whether the system store's directory can stand for its bundle, decided once per
// directory (the answer does not change while the program runs).
bool usable_directory(const std::string& directory) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = known.find(directory);
  if (it != known.end()) return it->second;
  const bool usable = tls_trust::is_hashed_directory(directory);
  known.emplace(directory, usable);
  return usable;
}

bool readable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

void apply_tls_trust(CURL* easy, const std::string& extra) {
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const tls_trust::SystemStore system = tls_trust::system_store();
  if (usable_directory(system.directory)) {
    // The system store as its directory, read as a chain needs it; the extra file
    // (one or a few certificates) as the file. An extra file that cannot be read
    // leaves the system store alone, as below.
    curl_easy_setopt(easy, CURLOPT_CAPATH, system.directory.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, !extra.empty() && readable_file(extra) ? extra.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    return;
  }
  curl_easy_setopt(easy, CURLOPT_CAPATH, system.directory.empty() ? nullptr : system.directory.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, system.bundle.empty() ? nullptr : system.bundle.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
  if (extra.empty()) return;
  // CURLOPT_CAINFO alone would replace the system bundle: both go over as one
  // in-memory bundle.
  const std::string* bundle = combined_bundle(system.bundle, extra);
  if (!bundle) return;
  curl_blob blob{};
  blob.data = const_cast<char*>(bundle->data());
  blob.len = bundle->size();
  blob.flags = CURL_BLOB_NOCOPY;  // the cache keeps the bundle for the life of the process
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

void restrict_protocols(CURL* easy, std::string_view url) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  std::string scheme(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool secure = scheme == "https://";
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

std::string origin_of(const char* url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = std::string(scheme) + "://" + host + ":" + port;
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

bool BodyOrigin::allows(CURL* easy) {
  if (!with_body || origin.empty()) return true;
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return true;
  if (origin_of(url) == origin && !origin.empty()) return true;
  stopped = true;
  return false;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b >= 127 || kSeparators.find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string header_line(std::string_view name, std::string_view value) {
  std::string line(name);
  if (value.empty()) {
    line += ';';
  } else {
    line += ": ";
    line += value;
  }
  return line;
}

}  // namespace rd::curl_support
