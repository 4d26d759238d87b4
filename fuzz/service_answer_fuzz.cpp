// SPDX-License-Identifier: MIT
// libFuzzer target for the reading of the service's answers. Checked: an answer's
// code is the decimal text of an integer of at most nine digits; only a whole JSON
// object is one, so trailing white space keeps it one and a trailing byte of
// anything else does not; the message, when there is one, is never blank.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "site/service_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool object = rd::site::is_json_object(text);
  if (object != rd::site::read_json_object(text).has_value()) __builtin_trap();
  if (const std::optional<rd::site::ServiceAnswer> answer = rd::site::read_service_answer(text)) {
    if (!object) __builtin_trap();
    const std::string_view code = answer->code;
    const std::string_view digits = code.substr(!code.empty() && code[0] == '-' ? 1 : 0);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      __builtin_trap();
    if (digits.size() > 1 && digits[0] == '0') __builtin_trap();
    if (code == "-0") __builtin_trap();
  }
  if (object != rd::site::is_json_object(text + " \r\n\t")) __builtin_trap();
  if (object && rd::site::is_json_object(text + "x")) __builtin_trap();
  if (const std::optional<rd::WideText> message = rd::site::service_message(text))
    if (rd::site::is_blank(*message)) __builtin_trap();
  return 0;
}
