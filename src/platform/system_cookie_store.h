// SPDX-License-Identifier: MIT
#pragma once
// The system cookie store: cookies kept per user and keyed by URL, shared by every
// part of the program (and every running copy of it) that uses this store, as the
// platform's Internet API keeps them. Cookies are matched to a URL the usual way:
// host (exact for host-only cookies, the domain and its sub-domains when a domain
// was given), path prefix on "/" boundaries, secure cookies only over https, and
// expired cookies never.
//
// The store lives in the user's data folder ($XDG_DATA_HOME/rewrite-desk, or
// ~/.local/share/rewrite-desk) in the file "cookies.txt", readable by the user
// alone. Every change is written through; a change made by another process is
// picked up at the next call.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace rd::system_cookies {

// Sets a cookie for `url`. With a name, `data` is the value, optionally followed by
// "; " and attributes (expires, max-age, domain, path, secure); without a name,
// `data` is "name=value" followed by the same optional attributes. An empty value
// blanks the cookie; an expiry in the past removes it. False when the URL is not
// http or https, the domain attribute does not cover the URL's host, or the name or
// value hold a control character.
bool set_cookie(std::string_view url, std::string_view name, std::string_view data);

// Two-call form. No cookie text for the URL (or a bad URL): false and *size 0.
// With `buffer` null: true and *size the bytes needed, terminating zero included;
// with a buffer too small: false and the same size. With room enough the text
// "name=value; name2=value2" is written with its zero and *size receives its length
// without the zero. `name` is not used; the platform's call ignores it as well.
bool get_cookie(std::string_view url, std::string_view name, char* buffer, std::uint32_t* size);

// The cookie text for `url`, empty when none.
Text cookie_text(std::string_view url);

// The folder the store is kept in; set_folder moves it (tests use a temporary one).
// An empty value returns to the user's data folder.
void set_folder(const std::string& folder);
std::string folder();

}  // namespace rd::system_cookies
