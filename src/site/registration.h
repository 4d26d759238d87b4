// SPDX-License-Identifier: MIT
#pragma once
// Registration: the form to the service through the request seam, the answer read.
#include <string_view>

#include "base/text.h"
#include "web/cookie_text.h"

namespace rd::site {

// The registration request's body from the four values as typed (UTF-8). Every value
// is percent-encoded, so "&", "+", "%" and every other character reach the service
// intact; the password fills both "password" and its confirmation "passwords".
Text registration_body(std::string_view account, std::string_view password, std::string_view email,
                       std::string_view captcha);

// Shown after a registration the service took without a message of its own.
inline constexpr char kRegisteredText[] = "注册成功，请登录。";

struct RegistrationForm {
  Utf8Text account, password, email, captcha;  // as typed
};

enum class RegistrationOutcome { Registered, Refused, NoAnswer };

struct RegistrationResult {
  RegistrationOutcome outcome = RegistrationOutcome::NoAnswer;
  WideText message;  // what to tell the user, for every outcome
};

// Sends the registration through send_service_request (it blocks: a worker's call)
// with `cookies` as the registration's cookie text. Nothing leaves it, not even
// running out of memory: that counts as no answer.
RegistrationResult register_account(const Text& site_root, const RegistrationForm& form, SharedCookieText& cookies);

}  // namespace rd::site
