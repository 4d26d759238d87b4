// SPDX-License-Identifier: MIT
#include "platform/system_cookie_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/http_session.h"

namespace rd::system_cookies {
namespace {

namespace fs = std::filesystem;

// One stored cookie. Name, domain, path and host_only together identify it, which is how
// set_cookie finds an entry to replace.
struct Cookie {
  std::string domain;  // lower case, no leading dot
  // True when no domain attribute was given, so only the exact host matches; false lets
  // sub-domains of `domain` match as well.
  bool host_only = true;
  std::string path;
  bool secure = false;
  std::int64_t expires = 0;  // seconds since 1970; 0: no expiry given
  std::string name;
  std::string value;
};

// Process-wide state. Every public function takes `mutex` before touching the fields below, and
// the _locked helpers assume it is held.
struct Store {
  std::mutex mutex;
  std::string override_folder;
  std::string loaded_from;  // file the cookies below came from
  // Write time of `loaded_from` when it was last read or written, so load_locked can tell whether
  // another process has changed the file since.
  fs::file_time_type loaded_time{};
  bool loaded = false;
  std::vector<Cookie> cookies;  // in creation order
};

Store& store() {
  // Allocated once and never deleted, so the store stays usable even from calls made during static
  // destruction.
  static auto* s = new Store();
  return *s;
}

// XDG_DATA_HOME wins over HOME, and an empty variable counts as unset. An empty result means there
// is no folder, so the file name is empty too and nothing is read or saved.
std::string default_folder() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home) return std::string(data_home) + "/rewrite-desk";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/rewrite-desk";
  return {};
}

std::string folder_locked(const Store& s) { return s.override_folder.empty() ? default_folder() : s.override_folder; }

std::string file_of(const std::string& dir) { return dir.empty() ? std::string() : dir + "/cookies.txt"; }

// Lowercases ASCII only; every other byte, including non-ASCII host bytes, is kept as it is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The file separates fields with tabs and records with newlines, so a name or value holding one of
// these would split its line when saved.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; });
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// An expiry of 0 marks a session cookie that never expires by time. Any other value expires once
// reached, so the value 1 that set_cookie stores means "already expired".
bool expired(const Cookie& c, std::int64_t t) { return c.expires != 0 && c.expires <= t; }

struct Target {
  bool secure = false;
  std::string host;
  std::string path;
};

std::optional<Target> target_of(std::string_view url) {
  http::UrlComponents parts;
  if (!http::crack_url(to_wide(url, CodePage::Gbk936), parts)) return std::nullopt;
  Target t;
  t.secure = parts.scheme == http::kSchemeHttps;
  t.host = lower(from_wide(parts.host, CodePage::Gbk936));
  t.path = from_wide(parts.path, CodePage::Gbk936);
  if (t.path.empty() || t.path.front() != '/') t.path.assign(1, '/');  // (assign: gcc 12 warns on = "/")
  return t;
}

// Example: for a domain cookie "example.com", host "a.example.com" matches because the byte before
// the suffix is '.', but "badexample.com" does not.
bool domain_match(const std::string& host, const Cookie& c) {
  if (host == c.domain) return true;
  if (c.host_only) return false;
  return host.size() > c.domain.size() && host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
         host[host.size() - c.domain.size() - 1] == '.';
}

// Example: cookie path "/docs" matches "/docs" and "/docs/x" but not "/docsx". Cookie path
// "/docs/" matches "/docs/x" through its own trailing slash.
bool path_match(const std::string& request_path, const std::string& cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.compare(0, cookie_path.size(), cookie_path) != 0) return false;
  // Reached only when the request path starts with the cookie path and is longer, so the index
  // falls inside it.
  return (!cookie_path.empty() && cookie_path.back() == '/') || request_path[cookie_path.size()] == '/';
}

// Example: "/a/b/page" gives "/a/b", and "/page" gives "/" because its last slash is at position
// 0.
std::string default_path(const std::string& url_path) {
  if (url_path.empty() || url_path.front() != '/') return "/";
  const auto slash = url_path.rfind('/');
  return slash == 0 ? "/" : url_path.substr(0, slash);
}

// --- persistence ---------------------------------------------------------------

void load_locked(Store& s) {
  const std::string file = file_of(folder_locked(s));
  std::error_code ec;
  const bool exists = !file.empty() && fs::exists(file, ec);
  const fs::file_time_type stamp = exists ? fs::last_write_time(file, ec) : fs::file_time_type{};
  // Keeps the cookies in memory while the file name and its write time are unchanged; any
  // difference, including the file vanishing, rebuilds the list from disk.
  if (s.loaded && s.loaded_from == file && stamp == s.loaded_time) return;
  s.cookies.clear();
  s.loaded = true;
  s.loaded_from = file;
  s.loaded_time = stamp;
  if (!exists) return;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  const std::int64_t t = now();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // The first six fields end at tabs and the seventh takes the rest of the line. Lines with
    // fewer fields, an empty domain or name, or an expiry already past are skipped.
    while (fields.size() < 6) {
      const auto tab = line.find('\t', pos);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(pos, tab - pos));
      pos = tab + 1;
    }
    if (fields.size() != 6) continue;
    fields.push_back(line.substr(pos));
    Cookie c;
    c.domain = fields[0];
    c.host_only = fields[1] == "1";
    c.path = fields[2];
    c.secure = fields[3] == "1";
    c.expires = std::strtoll(fields[4].c_str(), nullptr, 10);
    c.name = fields[5];
    c.value = fields[6];
    if (c.domain.empty() || c.name.empty() || expired(c, t)) continue;
    s.cookies.push_back(std::move(c));
  }
}

void save_locked(Store& s) {
  const std::string dir = folder_locked(s);
  // With no folder the cookies live for this run only.
  if (dir.empty()) return;  // no data folder: the cookies live for this run only
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string file = file_of(dir);
  // Writes a temporary file and renames it over the old one, so another process reading the file
  // sees either the old or the new contents in full.
  const std::string temp = file + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    // Restricted to the owner before any cookie is written into it.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    for (const Cookie& c : s.cookies) {
      out << c.domain << '\t' << (c.host_only ? "1" : "0") << '\t' << c.path << '\t' << (c.secure ? "1" : "0") << '\t'
          << c.expires << '\t' << c.name << '\t' << c.value << '\n';
    }
    if (!out) return;
  }
  fs::rename(temp, file, ec);
  if (ec) return;
  s.loaded_from = file;
  // Records the stamp of this process's own write so the next load_locked does not read the file
  // back.
  s.loaded_time = fs::last_write_time(file, ec);
}

}  // namespace

bool set_cookie(std::string_view url, std::string_view name, std::string_view data) {
  auto target = target_of(url);
  if (!target) return false;

  std::string_view pair = data;
  std::string_view attributes;
  if (const auto semi = data.find(';'); semi != std::string_view::npos) {
    pair = data.substr(0, semi);
    attributes = data.substr(semi + 1);
  }
  Cookie c;
  // Without a name the pair splits at its first '=': the name is trimmed and the value kept as is.
  // With a name the whole part before the first ';' is the value.
  if (name.empty()) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    c.name = std::string(trim(pair.substr(0, eq)));
    c.value = std::string(pair.substr(eq + 1));
  } else {
    c.name = std::string(name);
    c.value = std::string(pair);
  }
  if (c.name.empty() || has_control(c.name) || has_control(c.value)) return false;

  c.domain = target->host;
  // Defaults: host-only for the request host, with the path taken from the URL's directory.
  c.path = default_path(target->path);
  std::optional<std::int64_t> max_age;
  while (!attributes.empty()) {
    const auto semi = attributes.find(';');
    std::string_view item = trim(attributes.substr(0, semi));
    attributes = semi == std::string_view::npos ? std::string_view() : attributes.substr(semi + 1);
    const auto eq = item.find('=');
    const std::string key = lower(trim(item.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(item.substr(eq + 1));
    if (key == "domain" && !value.empty()) {
      std::string domain = lower(value);
      // A leading dot is dropped. A domain that does not cover the request host rejects the whole
      // cookie rather than falling back to host-only.
      if (domain.front() == '.') domain.erase(0, 1);
      Cookie probe;
      probe.domain = domain;
      probe.host_only = false;
      if (domain.empty() || !domain_match(target->host, probe)) return false;
      c.domain = domain;
      c.host_only = false;
    } else if (key == "path" && !value.empty() && value.front() == '/') {
      c.path = std::string(value);
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "expires" && !value.empty()) {
      const std::string date(value);
      const time_t when = curl_getdate(date.c_str(), nullptr);
      // An unparsable date leaves the expiry unchanged. A date at or before 1970 is stored as 1,
      // so it counts as expired instead of becoming a session cookie (0).
      if (when != -1) c.expires = std::max<std::int64_t>(static_cast<std::int64_t>(when), 1);
    } else if (key == "max-age" && !value.empty()) {
      char* end = nullptr;
      const std::string digits(value);
      const long long seconds = std::strtoll(digits.c_str(), &end, 10);
      // Used only when the whole value parses as a number, so "10s" is ignored.
      if (end && *end == '\0') max_age = seconds;
    }
  }
  const std::int64_t t = now();
  // Max-Age overrides Expires whatever their order in the attributes. Zero or a negative value
  // gives 1, which removes the cookie below.
  if (max_age) c.expires = *max_age <= 0 ? 1 : t + *max_age;
  if (c.secure && !target->secure) return false;

  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  load_locked(s);
  // host_only is part of the identity, so a host-only cookie and a domain cookie with the same
  // domain, name and path are kept as separate entries.
  auto it = std::find_if(s.cookies.begin(), s.cookies.end(), [&](const Cookie& old) {
    return old.name == c.name && old.domain == c.domain && old.path == c.path && old.host_only == c.host_only;
  });
  // An expired cookie only deletes an existing match, yet the call still succeeds and the store is
  // saved.
  if (expired(c, t)) {
    if (it != s.cookies.end()) s.cookies.erase(it);
  } else if (it != s.cookies.end()) {
    *it = std::move(c);  // keeps its place, so the order of creation holds
  } else {
    s.cookies.push_back(std::move(c));
  }
  save_locked(s);
  return true;
}

Text cookie_text(std::string_view url) {
  auto target = target_of(url);
  if (!target) return {};
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  load_locked(s);
  const std::int64_t t = now();
  std::vector<const Cookie*> matches;
  for (const Cookie& c : s.cookies) {
    if (expired(c, t) || (c.secure && !target->secure)) continue;
    if (!domain_match(target->host, c) || !path_match(target->path, c.path)) continue;
    matches.push_back(&c);
  }
  // Longer paths first; equal paths keep the order in which they were created.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  Text out;
  for (const Cookie* c : matches) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

// The text is built anew on each call, so the size from a sizing call can differ from the next
// call's if the store changed in between.
bool get_cookie(std::string_view url, std::string_view /*name*/, char* buffer, std::uint32_t* size) {
  if (!size) return false;
  const Text text = cookie_text(url);
  if (text.empty()) {
    *size = 0;
    return false;
  }
  const auto need = static_cast<std::uint32_t>(text.size() + 1);
  if (!buffer || *size < need) {
    *size = need;
    return !buffer;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *size = static_cast<std::uint32_t>(text.size());
  return true;
}

void set_folder(const std::string& dir) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Clearing `loaded` makes the next call read from the new folder; cookies held from the old
  // folder are dropped, not copied over.
  s.override_folder = dir;
  s.loaded = false;
  s.cookies.clear();
}

std::string folder() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return folder_locked(s);
}

}  // namespace rd::system_cookies
