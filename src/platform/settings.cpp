// SPDX-License-Identifier: MIT
#include "platform/settings.h"

#include <cctype>
#include <cstdlib>

#include "platform/settings_defaults.h"

namespace rd::settings {

// Only a null from getenv selects the fallback, so a variable that is set but empty gives empty
// text rather than the default.
Text value_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? Text(v) : Text(fallback);
}

bool is_https_url(const Text& url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

Text site_root() {
  Text root = value_or("REWRITE_DESK_SITE_ROOT", RD_DEFAULT_SITE_ROOT);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}
Text update_url() { return value_or("REWRITE_DESK_UPDATE_URL", RD_DEFAULT_UPDATE_URL); }
Text connectivity_url() { return value_or("REWRITE_DESK_CONNECTIVITY_URL", RD_DEFAULT_CONNECTIVITY_URL); }
Text title_account_host() { return value_or("REWRITE_DESK_TITLE_ACCOUNT_HOST", RD_DEFAULT_TITLE_ACCOUNT_HOST); }
Text title_host() { return value_or("REWRITE_DESK_TITLE_HOST", RD_DEFAULT_TITLE_HOST); }
Text title_account_name() { return value_or("REWRITE_DESK_TITLE_ACCOUNT_NAME", RD_DEFAULT_TITLE_ACCOUNT_NAME); }
Text title_account_password() {
  return value_or("REWRITE_DESK_TITLE_ACCOUNT_PASSWORD", RD_DEFAULT_TITLE_ACCOUNT_PASSWORD);
}
Text ca_file() { return value_or("REWRITE_DESK_CA_FILE", RD_DEFAULT_CA_FILE); }
Text update_public_key() { return value_or("REWRITE_DESK_UPDATE_PUBLIC_KEY", RD_DEFAULT_UPDATE_PUBLIC_KEY); }

}  // namespace rd::settings
