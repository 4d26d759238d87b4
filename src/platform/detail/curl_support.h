// SPDX-License-Identifier: MIT
#pragma once
// Pieces the platform's libcurl layers share (request object, Internet layer).
// Internal to src/platform: include only from its .cpp files.
#include <curl/curl.h>

#include "platform/detail/curl_global.h"

#include <string>
#include <string_view>

namespace rd::curl_support {

// Certificates are always verified. The trusted set is the system store plus the
// PEM file `extra_ca_file` when not empty (the REWRITE_DESK_CA_FILE setting; see
// tls_trust.h): the store's hashed directory and the extra file, or, without such a
// directory, the store's bundle and the extra file as one in-memory bundle (built
// once per file and process).
void apply_tls_trust(CURL* easy, const std::string& extra_ca_file);

// Only http and https, for the first request and for redirects; an https request
// is never redirected to plain http.
void restrict_protocols(CURL* easy, std::string_view url);

// The origin of an absolute URL: "scheme://host:port" in lower case, the port
// written out even when it is the scheme's default. Empty when the URL cannot be
// read. Two URLs are of one origin when these are equal.
std::string origin_of(const char* url);

// Where a request may go once it carries a body: nowhere but its own origin. Call
// with the first URL before the transfer; then, from the transfer's
// CURLOPT_PREREQFUNCTION (which libcurl calls before every request it sends,
// redirects included), `allows(easy)` is false for a redirect to another origin:
// the callback then answers CURL_PREREQFUNC_ABORT, so the body (a login form's
// account and password, say) never goes out to that host.
struct BodyOrigin {
  bool with_body = false;
  std::string origin;
  bool stopped = false;  // a redirect to another origin was refused

  void start(bool body, const char* url) {
    with_body = body;
    origin = body ? origin_of(url) : std::string();
    stopped = false;
  }
  bool allows(CURL* easy);
};

// True when a header name is an HTTP token (no separators, spaces or controls).
bool is_header_name(std::string_view name);
// True when a header value holds no CR, LF or NUL (nothing can be smuggled in).
bool is_header_value(std::string_view value);

// A header line as curl's header list wants it: "Name: value", or "Name;" for an
// empty value (curl reads "Name:" as "remove this header").
std::string header_line(std::string_view name, std::string_view value);

}  // namespace rd::curl_support
