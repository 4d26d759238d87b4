// SPDX-License-Identifier: MIT
#include "site/registration.h"

#include <exception>

#include "site/service_answer.h"
#include "site/service_request.h"
#include "web/text_helpers.h"

namespace rd::site {
namespace {

// Appended to the site root; the form goes in the body of a POST.
const char kRegisterPath[] = "/zb_users/plugin/vorin_us/cmd.php?act=reg";

}  // namespace

Text registration_body(std::string_view account, std::string_view password, std::string_view email,
                       std::string_view captcha) {
  // Encoded once and used for both password fields, so the two always match.
  const Text encoded_password = encode_form_value_utf8(password);
  return "username=" + encode_form_value_utf8(account) + "&password=" + encoded_password +
         "&passwords=" + encoded_password + "&email=" + encode_form_value_utf8(email) +
         "&vercode=" + encode_form_value_utf8(captcha);
}

RegistrationResult register_account(const Text& site_root, const RegistrationForm& form, SharedCookieText& cookies) {
  RegistrationResult result;
  int status = 0;
  // The answer is read as it comes (UTF-8): the message keeps every character.
  Utf8Text answer;
  // Any std::exception from building the body or from sending resets the status to 0, so a throw
  // after a status was written still reads as no answer.
  try {
    WebRequestParams params;
    params.method = HttpMethod::Post;
    params.body_text = registration_body(form.account, form.password, form.email, form.captcha);
    params.shared_cookies = &cookies;
    params.status = &status;
    answer = to_text(send_service_request(site_root + kRegisterPath, params));
  } catch (const std::exception&) {
    status = 0;
  }
  if (status == 0) {
    // No answer at all: say so rather than show an empty box.
    result.outcome = RegistrationOutcome::NoAnswer;
    result.message = to_utf16(kNetworkFailureText, CodePage::Utf8);
  } else if (json_value_of_utf8(answer, "code") == "0") {
    result.outcome = RegistrationOutcome::Registered;
    result.message = service_message_or(answer, kRegisteredText);
  } else {
    result.outcome = RegistrationOutcome::Refused;
    result.message = service_message_or(answer);
  }
  return result;
}

}  // namespace rd::site
