/*
 * Converts tightly packed RGBA icon pixels to a GdkPixbuf, giving null for a non-positive size or
 * a failed allocation.
 */
#include "shell_icon.h"

#include <cstring>

namespace qirvo {

GdkPixbuf* pixbuf_from_icon(const IconImage& icon) {
  if (icon.width <= 0 || icon.height <= 0) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows are copied one at a time because the pixbuf may pad them, making its stride exceed width
  // * 4.
  for (int y = 0; y < icon.height; ++y)
    std::memcpy(pixels + y * stride, icon.rgba.data() + static_cast<size_t>(y) * icon.width * 4,
                static_cast<size_t>(icon.width) * 4);
  return pixbuf;
}

}  // namespace qirvo
