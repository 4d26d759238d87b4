// SPDX-License-Identifier: MIT
#pragma once
// The program's fixed values: configure-time defaults, each overridable by the
// environment variable of the same name (tests and the demo script rely on that).
#include "base/text.h"

namespace rd::settings {

Text site_root();               // REWRITE_DESK_SITE_ROOT, no trailing slash
Text update_url();              // REWRITE_DESK_UPDATE_URL
Text connectivity_url();        // REWRITE_DESK_CONNECTIVITY_URL
Text title_account_host();      // REWRITE_DESK_TITLE_ACCOUNT_HOST
Text title_host();              // REWRITE_DESK_TITLE_HOST
Text title_account_name();      // REWRITE_DESK_TITLE_ACCOUNT_NAME
Text title_account_password();  // REWRITE_DESK_TITLE_ACCOUNT_PASSWORD
Text ca_file();                 // REWRITE_DESK_CA_FILE
Text update_public_key();       // REWRITE_DESK_UPDATE_PUBLIC_KEY

// The value of `name` from the environment when set, else `fallback`.
Text value_or(const char* name, const char* fallback);

// True when `url` is an https address (scheme in any case). The rewriting service's
// site root must be one: the login sends the password's digest and every request
// the session's cookie, which must never travel in clear.
bool is_https_url(const Text& url);

}  // namespace rd::settings
