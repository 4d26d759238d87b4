// SPDX-License-Identifier: MIT
#pragma once
// The login: account, password digest and captcha to the service, the csrf token
// from the user centre, then the account's level and expiry. Also the two requests
// of a logged-in account: the login watch and the daily check-in.
#include <optional>
#include <string_view>

#include "base/text.h"
#include "site/service_request.h"
#include "web/cookie_text.h"

namespace rd::site {

// The password digest sent at login: the MD5 (lower-case hex) of the password's
// code page 936 bytes, as the service's stored accounts expect, when that code page
// holds every character of it; otherwise of its UTF-8 bytes, so no two different
// passwords share a digest ("?" for every missing character would make them equal).
Text password_digest(std::u16string_view password);

// The login request's body. The account and the captcha go as typed (UTF-8),
// percent-encoded, so "&", "+", "%" and every character outside code page 936
// reach the service intact.
Text login_body(std::string_view account, const Text& digest, std::string_view captcha);

// The level name of a level answer (UTF-8) that is the service's JSON with a level
// in it. A "code" other than 0 is the service saying no; an answer without a
// readable level is not one to greet with or to take the account's kind from.
std::optional<WideText> level_name_of(std::string_view answer);

struct LoginForm {
  Utf8Text account;  // as typed
  Text digest;       // password_digest of the password
  Utf8Text captcha;  // as typed
};

enum class LoginOutcome {
  LoggedIn,
  NoAnswer,      // the login request got no answer: nothing has changed
  Refused,       // the service turned the login down; `message` says why
  MissingToken,  // the user centre gave no token: the program cannot go on
  HalfWay,       // accepted, then a later step failed: the token is void, the captcha spent
};

struct LoginResult {
  LoginOutcome outcome = LoginOutcome::NoAnswer;
  // What to tell the user for every outcome but LoggedIn.
  WideText message;
  // Refused: the service turned the captcha down, so it is spent.
  bool captcha_spent = false;
  // LoggedIn only.
  Text csrf_token;
  WideText level_name;
  Text vip_expiry;  // code page 936, as the service gave it
  bool is_vip = false;
};

// The login's three requests, each through `send` (on the calling thread), with
// `cookies` as the login session's cookie text.
LoginResult log_in(const Text& site_root, const LoginForm& form, SharedCookieText& cookies, const ServiceRequest& send);

enum class WatchVerdict {
  KeepWatching,  // logged in, or nothing known: look again at the next period
  LoggedOut,     // the service says the login has ended
};

// One look of the login watch. No answer at all, a server error, or anything that
// is not the service's JSON (a 404 page, a proxy's page, garbage) says nothing
// about the login; only the service's own answer with a code other than 0 ends it.
WatchVerdict watch_login(const Text& site_root, const Text& csrf_token, SharedCookieText& cookies,
                         const ServiceRequest& send);

// The daily check-in; the message to show: the service's (read as UTF-8), the
// network failure, or the unreadable answer's text.
WideText check_in(const Text& site_root, SharedCookieText& cookies, const ServiceRequest& send);

}  // namespace rd::site
