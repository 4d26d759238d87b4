// SPDX-License-Identifier: MIT
#include "captcha.h"

#include <png.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <random>

#include "text_util.h"

namespace demo {

namespace {

// The picture is 96 by 32 pixels, and each font pixel is drawn as a kScale by kScale block, so a 5
// x 7 glyph covers 15 x 21 image pixels.
constexpr int kWidth = 96;
constexpr int kHeight = 32;
constexpr int kScale = 3;

// Seven rows of five characters each, where '#' marks an inked font pixel and anything else is
// left as background.
struct Glyph {
  char c;
  const char* rows[7];
};

// A 5 x 7 pixel font of the captcha alphabet.
const Glyph kFont[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
};

// Drawn for any character that has no entry in kFont.
const char* const kBox[7] = {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"};

// Folds ASCII lower case to upper case, then searches kFont in order: 'k' finds the rows of 'K',
// while 'O' (absent from the font) gets kBox.
const char* const* glyph_rows(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return g.rows;
  return kBox;
}

// Packed row-major RGB, three bytes per pixel and zero-filled at start; set silently drops pixels
// outside the picture, so jittered or slanted glyphs near an edge are clipped rather than
// overrunning the array.
struct Image {
  std::array<unsigned char, kWidth * kHeight * 3> rgb{};
  void set(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    // Pixel (x=2, y=1) starts at byte (1 * 96 + 2) * 3 = 294.
    unsigned char* p = &rgb[(y * kWidth + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
};

// libpng's write callback appends each encoded chunk to the vector that encode_png registered as
// the I/O pointer.
void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Output goes to memory, so a flush has nothing to do.
void png_flush_nothing(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor lives in this frame
// between setjmp and the jump.
bool encode_png(const unsigned char* rgb, std::vector<unsigned char>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // On a libpng error control returns here with a nonzero value; both structs are freed, and any
  // bytes already appended stay in out, which captcha_png then discards.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, png_write_to_vector, png_flush_nothing);
  // Eight bits per channel in RGB, which matches the three-byte pixels of Image.
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Row y starts y * 288 bytes into the buffer; png_write_row takes a non-const pointer, hence the
  // cast.
  for (int y = 0; y < kHeight; ++y) png_write_row(png, const_cast<png_bytep>(rgb + y * kWidth * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Four characters; the - 1 drops the terminating NUL, so the choice is among the 27 alphabet
// letters and digits.
std::string random_captcha_code() {
  return random_token(4, std::string_view(kCaptchaAlphabet, sizeof kCaptchaAlphabet - 1));
}

// An empty expected code never matches, even an empty answer, and the lengths must be equal; only
// ASCII a-z is folded, so "ab3x" matches "AB3X".
bool captcha_matches(const std::string& expected, const std::string& typed) {
  if (expected.empty() || expected.size() != typed.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char a = expected[i];
    char b = typed[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::vector<unsigned char> captcha_png(const std::string& code) {
  // Each picture gets a generator seeded from one libsodium random value; pick returns an integer
  // in [lo, hi], with both ends included.
  std::mt19937 rng(randombytes_random());
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Image img;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Light, slightly varied background: red and green fall in 232 to 255, blue in 225 to 250.
      auto shade = static_cast<unsigned char>(pick(232, 255));
      img.set(x, y, shade, static_cast<unsigned char>(pick(232, 255)), static_cast<unsigned char>(pick(225, 250)));
    }
  // Thin lines in mid tones behind the letters.
  for (int n = 0; n < 3; ++n) {
    // Each line runs from the left third (x0 in 0 to 32) to the right third (x1 in 64 to 95); y is
    // interpolated with integer division, so x0=10, y0=4, x1=90, y1=20 gives y = 4 + 16 * 40 / 80
    // = 12 at x = 50.
    int x0 = pick(0, kWidth / 3), y0 = pick(0, kHeight - 1), x1 = pick(2 * kWidth / 3, kWidth - 1),
        y1 = pick(0, kHeight - 1);
    auto r = static_cast<unsigned char>(pick(120, 200)), g = static_cast<unsigned char>(pick(120, 200)),
         b = static_cast<unsigned char>(pick(120, 200));
    for (int x = x0; x <= x1; ++x) img.set(x, y0 + (y1 - y0) * (x - x0) / (x1 - x0 == 0 ? 1 : x1 - x0), r, g, b);
  }
  // At most four characters are drawn: longer codes are cut off, and an empty code leaves only
  // noise.
  const size_t count = code.size() < 4 ? code.size() : 4;
  for (size_t i = 0; i < count; ++i) {
    const char* const* rows = glyph_rows(code[i]);
    // Slots sit 22 pixels apart from x = 6, with jitter of plus or minus 2; the fourth glyph spans
    // at most 76 to 90, plus its slant.
    int left = 6 + static_cast<int>(i) * 22 + pick(-2, 2);
    // The top falls in 2 to 8, so a 21-pixel-high glyph ends by row 28 of the 32.
    int top = 5 + pick(-3, 3);
    int shear = pick(-1, 1);  // a slight slant, one pixel per two rows at most
    // Dark ink, with each channel at most 110 (blue at most 140), so the letters stand out against
    // the background of 225 and above.
    auto r = static_cast<unsigned char>(pick(0, 110)), g = static_cast<unsigned char>(pick(0, 110)),
         b = static_cast<unsigned char>(pick(0, 140));
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col) {
        if (rows[row][col] != '#') continue;
        // The division truncates toward zero, so with shear 1 rows 0 to 6 shift by 1, 1, 0, 0, 0,
        // -1, -1: the top leans right and the bottom leans left.
        int slant = shear * (3 - row) / 2;
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            img.set(left + col * kScale + dx + slant, top + row * kScale + dy, r, g, b);
      }
  }
  // Speckles over everything.
  for (int n = 0; n < 90; ++n) {
    // Red and blue share v while green is picked separately; the speckles are drawn last, so they
    // also land on the letters.
    auto v = static_cast<unsigned char>(pick(60, 220));
    img.set(pick(0, kWidth - 1), pick(0, kHeight - 1), v, static_cast<unsigned char>(pick(60, 220)), v);
  }
  std::vector<unsigned char> out;
  // A failed encode yields an empty vector instead of a truncated PNG.
  if (!encode_png(img.rgb.data(), &out)) return {};
  return out;
}

}  // namespace demo
