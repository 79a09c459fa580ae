#pragma once
// The application's icon, drawn in code: a rounded square in the player's
// accent colour with a white eighth note. One drawing serves every size the
// windows and the tray ask for.
#include <cstdint>
#include <vector>

namespace qirvo {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // straight (not premultiplied) alpha, row-major
};

// The icon at `size` × `size` pixels; a size of 0 or less gives 32.
IconImage draw_app_icon(int size);

}  // namespace qirvo
