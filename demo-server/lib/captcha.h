#pragma once
// Captcha codes and their 96 x 32 PNG pictures.
#include <string>
#include <vector>

namespace demo {

// Characters a code is drawn from: no 0/O, 1/I/L that a reader could mistake.
inline constexpr char kCaptchaAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

std::string random_captcha_code();

// The code drawn in dark, slightly shifted letters over a light background with
// noise dots and lines, as a 96 x 32 RGB PNG. Characters outside the alphabet are
// drawn as a box. Empty on an encoder failure.
std::vector<unsigned char> captcha_png(const std::string& code);

// Captcha answers compare without regard to ASCII case.
bool captcha_matches(const std::string& expected, const std::string& typed);

}  // namespace demo
