#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "startup/app_icon.h"

namespace qirvo {

// A new pixbuf (caller unrefs) with a copy of the icon's pixels.
GdkPixbuf* pixbuf_from_icon(const IconImage& icon);

}  // namespace qirvo
