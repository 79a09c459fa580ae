/*
 * Turns a wanted or default lyric window place into physical pixels that fit one monitor. Sizes
 * are logical and get multiplied by the monitor's scale, while positions are already physical and
 * are never scaled. A caller picks a monitor with monitor_for_point and passes it to
 * fit_lyric_window, which settles the size before the position. The functions share no state.
 */
#include "lyric/lyric_window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qirvo {
namespace {

template <typename Int>
Int round_saturate(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);  // halves away from zero
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  // For 64 bits the largest value becomes 2^63 as a double, one above the real maximum, so >= is
  // needed to keep the cast below in range. Infinities also end here.
  if (r <= static_cast<double>(lo)) return lo;
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<Int>(r);
}

// The right and bottom edges are exclusive: with monitors at 0 and 1920, x = 1920 belongs to the
// second. The sums are widened so that they cannot wrap.
bool contains(const PhysicalRect& r, std::int32_t x, std::int32_t y) {
  return x >= r.x && y >= r.y && static_cast<std::int64_t>(x) < static_cast<std::int64_t>(r.x) + r.width &&
         static_cast<std::int64_t>(y) < static_cast<std::int64_t>(r.y) + r.height;
}

// One axis: below the minimum gives the minimum, else at most the larger of
// the work area's extent and the minimum.
int fit_extent(int value, int minimum, int area) {
  if (value < minimum) return minimum;
  return std::min(value, std::max(area, minimum));
}

int clamp_axis(std::int32_t wanted, int origin, int extent, int size) {
  const std::int64_t lo = origin;
  // Keeping hi at or above lo meets std::clamp's precondition; a window larger than the area
  // starts at its origin. With origin 0, extent 1920 and size 800, a wanted 1500 becomes 1120.
  const std::int64_t hi = std::max<std::int64_t>(lo, lo + extent - size);
  return static_cast<int>(std::clamp<std::int64_t>(wanted, lo, hi));
}

}  // namespace

std::int32_t round_saturate_i32(double value) { return round_saturate<std::int32_t>(value); }
std::int64_t round_saturate_i64(double value) { return round_saturate<std::int64_t>(value); }

double usable_scale(double scale) { return scale > 0 ? scale : 1.0; }

MonitorInfo fallback_monitor() {
  MonitorInfo m;
  m.bounds = {0, 0, 1920, 1080};
  m.work_area = m.bounds;
  m.scale_factor = 1;
  return m;
}

LyricWindowGeometry default_lyric_geometry(const std::optional<MonitorInfo>& primary) {
  const MonitorInfo monitor = primary ? *primary : fallback_monitor();
  const double s = usable_scale(monitor.scale_factor);
  const PhysicalRect& area = monitor.work_area;
  const std::int32_t w = round_saturate_i32(kLyricDefaultWidth * s);
  const std::int32_t h = round_saturate_i32(kLyricDefaultHeight * s);
  const std::int32_t m = round_saturate_i32(kLyricBottomMargin * s);
  const std::int64_t dx = (static_cast<std::int64_t>(area.width) - w) / 2;
  // On a 1920x1080 area at scale 2 the physical size is 1600x320 and the margin 144, giving dx 160
  // and dy 616.
  const std::int64_t dy = static_cast<std::int64_t>(area.height) - (static_cast<std::int64_t>(m) + h);
  LyricWindowGeometry g;
  g.width = kLyricDefaultWidth;
  g.height = kLyricDefaultHeight;
  g.x = static_cast<std::int32_t>(area.x + std::max<std::int64_t>(dx, 0));
  g.y = static_cast<std::int32_t>(area.y + std::max<std::int64_t>(dy, 0));
  return g;
}

MonitorInfo monitor_for_point(std::int32_t x, std::int32_t y, const std::vector<MonitorInfo>& monitors,
                              const std::optional<MonitorInfo>& primary) {
  // Tests the full bounds, not the work area, and the first match wins when bounds overlap.
  for (const auto& m : monitors)
    if (contains(m.bounds, x, y)) return m;
  if (primary) return *primary;
  if (!monitors.empty()) return monitors.front();
  return fallback_monitor();
}

PhysicalPlacement fit_lyric_window(const LyricWindowGeometry& wanted, const MonitorInfo& monitor) {
  const double s = usable_scale(monitor.scale_factor);
  const double height = std::isfinite(wanted.height) && wanted.height > 0 ? wanted.height : kLyricDefaultHeight;
  const double width = std::isfinite(wanted.width) && wanted.width > 0 ? wanted.width : kLyricDefaultWidth;
  const int min_h = round_saturate_i32(kLyricMinHeight * s);
  const int min_w = round_saturate_i32(kLyricMinWidth * s);
  const PhysicalRect& area = monitor.work_area;
  PhysicalPlacement out;
  out.size.width = fit_extent(round_saturate_i32(width * s), min_w, area.width);
  out.size.height = fit_extent(round_saturate_i32(height * s), min_h, area.height);
  // Uses the fitted size, so the size must be set first.
  out.position.x = clamp_axis(wanted.x, area.x, area.width, out.size.width);
  out.position.y = clamp_axis(wanted.y, area.y, area.height, out.size.height);
  return out;
}

}  // namespace qirvo
