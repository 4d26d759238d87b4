// SPDX-License-Identifier: MIT
#pragma once
// Captcha codes and their 96 x 32 PNG pictures.
#include <string>
#include <vector>

namespace demo {

// Characters a code is drawn from: none of the pairs a reader mistakes for one
// another (O/0, I/1/l, U/V, S/5), and no L.
inline constexpr char kCaptchaAlphabet[] = "ABCDEFGHJKMNPQRTWXYZ2346789";

std::string random_captcha_code();

// The code drawn in dark, slightly shifted letters over a light background with
// noise dots and lines, as a 96 x 32 RGB PNG. Characters outside the alphabet are
// drawn as a box. Empty on an encoder failure.
std::vector<unsigned char> captcha_png(const std::string& code);

// Captcha answers compare without regard to ASCII case.
bool captcha_matches(const std::string& expected, const std::string& typed);

}  // namespace demo
