/*
 * Computes the application icon as an RGBA pixel buffer, with no image file involved. Each pixel
 * is split into a grid of sample points that are tested against two shapes given in unit
 * coordinates, so the same geometry serves any size. The share of samples inside the rounded
 * square becomes the alpha, and the share of those that also hit the note blends the background
 * gradient towards white.
 */
#include "startup/app_icon.h"

#include <algorithm>
#include <cmath>

namespace qirvo {
namespace {

// Coverage tests in unit coordinates (0..1 across the icon).
bool in_rounded_square(double x, double y) {
  const double r = 0.22, lo = 0.04, hi = 0.96;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  // Clamping gives the nearest point of the inner square. Beside a straight edge only one
  // difference is non-zero and stays within r, so only corners are cut: (0.05, 0.05) clamps to
  // (0.26, 0.26), and 2 × 0.21² = 0.0882 exceeds r² = 0.0484.
  double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_note(double x, double y) {
  // Head: a tilted ellipse.
  double hx = x - 0.42, hy = y - 0.70;
  double a = -0.45, ca = std::cos(a), sa = std::sin(a);
  double ex = hx * ca - hy * sa, ey = hx * sa + hy * ca;
  if ((ex * ex) / (0.15 * 0.15) + (ey * ey) / (0.105 * 0.105) <= 1.0) return true;
  // Stem.
  if (x >= 0.505 && x <= 0.565 && y >= 0.22 && y <= 0.68) return true;
  // Flag: a band curving down to the right from the top of the stem.
  if (x >= 0.535 && x <= 0.76) {
    // y grows downwards: as t goes from 0 to 1, the upper edge drops from 0.22 to 0.40 and the
    // band thins from 0.10 to 0.06.
    double t = (x - 0.535) / 0.225;
    double top = 0.22 + 0.18 * t * t;
    if (y >= top && y <= top + 0.10 - 0.04 * t) return true;
  }
  return false;
}

}  // namespace

IconImage draw_app_icon(int size) {
  if (size <= 0) size = 32;
  IconImage image{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
  constexpr int kSamples = 4;  // 4 × 4 supersampling for smooth edges
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int bg = 0, note = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          double x = (px + (sx + 0.5) / kSamples) / size;
          double y = (py + (sy + 0.5) / kSamples) / size;
          // Note samples outside the square are not counted, which keeps note <= bg and white
          // within 0..1.
          if (!in_rounded_square(x, y)) continue;
          ++bg;
          if (in_note(x, y)) ++note;
        }
      }
      const double total = kSamples * kSamples;
      double alpha = bg / total;
      // Divided by bg, not by total: the colour is not premultiplied, so a pixel on the rim keeps
      // its full colour and only its alpha drops.
      double white = bg ? static_cast<double>(note) / bg : 0.0;
      // Vertical gradient from coral to deep magenta.
      double t = (py + 0.5) / size;
      double r = 0xFF + (0xC2 - 0xFF) * t, g = 0x6B + (0x18 - 0x6B) * t, b = 0x6B + (0x5B - 0x6B) * t;
      r = r + (255 - r) * white;
      g = g + (255 - g) * white;
      b = b + (255 - b) * white;
      std::uint8_t* out = &image.rgba[(static_cast<size_t>(py) * size + px) * 4];
      out[0] = static_cast<std::uint8_t>(std::lround(r));
      out[1] = static_cast<std::uint8_t>(std::lround(g));
      out[2] = static_cast<std::uint8_t>(std::lround(b));
      out[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return image;
}

}  // namespace qirvo
