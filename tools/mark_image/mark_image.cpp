// SPDX-License-Identifier: MIT
// Generates the mark image of the transparent check boxes and radio buttons: a 24-bit
// uncompressed BMP of 72 x 198 pixels.
//
//   mark_image OUT.bmp       write the image
//   mark_image --check FILE  exit 0 when FILE holds exactly the image this tool makes
//
// Layout (x, y of the top-left corner):
//   13 x 13 cells, check boxes at x 0, radio buttons at x 32, one row per state:
//     y 0 unchecked, 13 hover, 26 pressed, 39 disabled,
//     y 52 checked, 65 hover, 78 pressed, 91 disabled;
//     partly checked (check boxes only) at y 104, 117, 130, 143 (normal, hover,
//     pressed, disabled).
//   16 x 16 cells, check boxes at x 16, radio buttons at x 48, the same eight states
//     at y 0, 16, ..., 112 and partly checked at y 128, 144, 160, 176.
// Everything outside the marks is magenta (255, 0, 255); the radio marks are round, so
// the magenta around them is keyed out when they are drawn.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 72;
constexpr int kHeight = 198;
constexpr int kRowBytes = kWidth * 3;  // 216: already a multiple of 4, no padding
constexpr int kPixelOffset = 14 + 40;
constexpr int kFileSize = kPixelOffset + kRowBytes * kHeight;  // 42822

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kBorder{28, 81, 128};
constexpr Rgb kBorderHover{41, 110, 170};
constexpr Rgb kCheck{33, 161, 33};
constexpr Rgb kDisabled{202, 200, 187};
constexpr Rgb kWhite{255, 255, 255};

enum class Look { Normal, Hover, Pressed, Disabled };
enum class Mark { None, Check, Partial };

struct Canvas {
  std::vector<Rgb> px = std::vector<Rgb>(kWidth * kHeight, kMagenta);
  void set(int x, int y, Rgb c) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) px[y * kWidth + x] = c;
  }
  Rgb get(int x, int y) const { return px[y * kWidth + x]; }
};

Rgb mix(Rgb a, Rgb b, double t) {  // t = share of b
  auto m = [t](int u, int v) { return static_cast<std::uint8_t>(std::lround(u + (v - u) * t)); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Fill of the box at row `y` of a cell `s` high: a light vertical gradient.
Rgb fill_at(Look look, int y, int s) {
  double t = s > 1 ? static_cast<double>(y) / (s - 1) : 0.0;
  switch (look) {
    case Look::Normal:
      return mix(Rgb{255, 255, 255}, Rgb{218, 230, 242}, t);
    case Look::Hover:
      return mix(Rgb{240, 248, 255}, Rgb{196, 224, 248}, t);
    case Look::Pressed:
      return mix(Rgb{196, 218, 238}, Rgb{226, 236, 246}, t);
    case Look::Disabled:
      return kWhite;
  }
  return kWhite;
}

Rgb border_of(Look look) {
  switch (look) {
    case Look::Hover:
      return kBorderHover;
    case Look::Pressed:
      return kBorder;
    case Look::Disabled:
      return kDisabled;
    case Look::Normal:
      break;
  }
  return kBorder;
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  double qx = ax + t * dx - px, qy = ay + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

// Share (0..1) of pixel (x, y) of an s-sized cell covered by the shape `inside`,
// sampled 4 x 4 for smooth edges on the box's own fill.
template <typename Inside>
double coverage(int x, int y, Inside inside) {
  int hits = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0)) ++hits;
  return hits / 16.0;
}

// The tick: two strokes, in cell-relative units.
bool in_tick(double u, double v, int s) {
  double half = s * 0.095;
  double d1 = segment_distance(u, v, 0.24 * s, 0.50 * s, 0.42 * s, 0.70 * s);
  double d2 = segment_distance(u, v, 0.42 * s, 0.70 * s, 0.78 * s, 0.28 * s);
  return std::min(d1, d2) <= half;
}

void draw_check_box(Canvas& c, int x0, int y0, int s, Look look, Mark mark) {
  Rgb ink = look == Look::Disabled ? kDisabled : kCheck;
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) {
      if (x == 0 || y == 0 || x == s - 1 || y == s - 1) {
        c.set(x0 + x, y0 + y, border_of(look));
        continue;
      }
      Rgb p = fill_at(look, y, s);
      if (mark == Mark::Check) {
        p = mix(p, ink, coverage(x, y, [s](double u, double v) { return in_tick(u, v, s); }));
      } else if (mark == Mark::Partial) {
        int lo = (s - (s >= 16 ? 6 : 5)) / 2, hi = s - 1 - lo;
        if (x >= lo && x <= hi && y >= lo && y <= hi) p = ink;
      }
      c.set(x0 + x, y0 + y, p);
    }
  }
}

void draw_radio(Canvas& c, int x0, int y0, int s, Look look, Mark mark) {
  double centre = s / 2.0;
  double outer = centre - 0.1;
  double inner = outer - 1.25;
  double dot = s * 0.2;
  Rgb ink = look == Look::Disabled ? kDisabled : kCheck;
  auto dist = [centre](double u, double v) { return std::hypot(u - centre, v - centre); };
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) {
      // Hard outer edge: a pixel is either mark or magenta, so keying leaves no fringe.
      if (dist(x + 0.5, y + 0.5) > outer) continue;
      Rgb p = fill_at(look, y, s);
      if (mark == Mark::Check) p = mix(p, ink, coverage(x, y, [&](double u, double v) { return dist(u, v) <= dot; }));
      p = mix(p, border_of(look), coverage(x, y, [&](double u, double v) { return dist(u, v) > inner; }));
      c.set(x0 + x, y0 + y, p);
    }
  }
}

Canvas draw_marks() {
  Canvas c;
  const Look looks[4] = {Look::Normal, Look::Hover, Look::Pressed, Look::Disabled};
  for (int checked = 0; checked < 2; ++checked) {
    Mark mark = checked ? Mark::Check : Mark::None;
    for (int k = 0; k < 4; ++k) {
      int state = checked * 4 + k;
      draw_check_box(c, 0, state * 13, 13, looks[k], mark);
      draw_radio(c, 32, state * 13, 13, looks[k], mark);
      draw_check_box(c, 16, state * 16, 16, looks[k], mark);
      draw_radio(c, 48, state * 16, 16, looks[k], mark);
    }
  }
  for (int k = 0; k < 4; ++k) {
    draw_check_box(c, 0, 104 + k * 13, 13, looks[k], Mark::Partial);
    draw_check_box(c, 16, 128 + k * 16, 16, looks[k], Mark::Partial);
  }
  return c;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

std::vector<std::uint8_t> encode_bmp(const Canvas& c) {
  std::vector<std::uint8_t> out;
  out.reserve(kFileSize);
  out.push_back('B');
  out.push_back('M');
  put32(out, kFileSize);
  put32(out, 0);  // reserved
  put32(out, kPixelOffset);
  put32(out, 40);  // info header size
  put32(out, kWidth);
  put32(out, kHeight);  // positive: rows stored bottom-up
  put16(out, 1);        // planes
  put16(out, 24);       // bits per pixel
  put32(out, 0);        // uncompressed
  put32(out, kRowBytes * kHeight);
  put32(out, 2835);  // 72 dpi
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb p = c.get(x, y);
      out.push_back(p.b);
      out.push_back(p.g);
      out.push_back(p.r);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (!(argc == 2 || check)) {
    std::fprintf(stderr, "usage: mark_image OUT.bmp | mark_image --check FILE\n");
    return 2;
  }
  std::vector<std::uint8_t> bmp = encode_bmp(draw_marks());
  if (bmp.size() != static_cast<std::size_t>(kFileSize)) {
    std::fprintf(stderr, "mark_image: made %zu bytes instead of %d\n", bmp.size(), kFileSize);
    return 1;
  }
  if (check) {
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::uint8_t> have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (have != bmp) {
      std::fprintf(stderr, "mark_image: %s differs from the generated image; run the mark_image_update target\n",
                   argv[2]);
      return 1;
    }
    return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "mark_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
