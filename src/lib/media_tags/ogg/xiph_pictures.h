#pragma once
// Pictures in FLAC picture form, as FLAC files and Vorbis comments
// (METADATA_BLOCK_PICTURE) carry them.
#include <taglib/flacpicture.h>

#include <vector>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags::xiph {

std::vector<Picture> to_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list);
// A new front-cover picture; the caller's container takes ownership.
TagLib::FLAC::Picture* front_cover(const Picture& cover);

}  // namespace qirvo::media_tags::xiph
