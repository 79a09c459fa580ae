#pragma once
// Where the desktop lyric window goes: its default place on the primary
// monitor and the clamping of a wanted place and size into one monitor's work
// area. Pure arithmetic over the monitors the shell reports, so that it is
// tested without a display. Positions are physical pixels; sizes come in
// logical units (physical divided by the monitor's scale factor).
#include <cstdint>
#include <optional>
#include <vector>

#include "display/app_handle.h"

namespace qirvo {

// The window's place and size: outer top-left corner in physical pixels,
// width and height in logical units.
struct LyricWindowGeometry {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const LyricWindowGeometry&) const = default;
};

// Rounds to the nearest whole number, halves away from zero, saturating into
// the signed 32-bit range; a value that is not a number gives 0.
std::int32_t round_saturate_i32(double value);
// The same into the signed 64-bit range.
std::int64_t round_saturate_i64(double value);

// A scale factor as the geometry uses it: s when s > 0, else 1 (also for NaN).
double usable_scale(double scale);

inline constexpr double kLyricDefaultWidth = 800;
inline constexpr double kLyricDefaultHeight = 160;
inline constexpr double kLyricBottomMargin = 72;
inline constexpr double kLyricMinWidth = 320;
inline constexpr double kLyricMinHeight = 80;

// The screen assumed when the display reports no monitor at all.
MonitorInfo fallback_monitor();

// The default place: centred near the bottom of the primary monitor's work
// area (the fallback screen without one).
LyricWindowGeometry default_lyric_geometry(const std::optional<MonitorInfo>& primary);

// The monitor used for clamping: the one containing (x, y), else the primary,
// else the first of the list, else the fallback screen.
MonitorInfo monitor_for_point(std::int32_t x, std::int32_t y, const std::vector<MonitorInfo>& monitors,
                              const std::optional<MonitorInfo>& primary);

struct PhysicalPlacement {
  WindowPosition position;
  WindowSize size;
};

// The wanted geometry made to fit `monitor`: the size (sanitised, raised to
// the minimum, cut to the work area) and the position clamped into the work
// area, all in physical pixels.
PhysicalPlacement fit_lyric_window(const LyricWindowGeometry& wanted, const MonitorInfo& monitor);

}  // namespace qirvo
