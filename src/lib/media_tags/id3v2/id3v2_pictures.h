#pragma once
// Pictures of an ID3v2 tag (APIC frames), shared by every format that keeps
// its primary tag as ID3v2 (MP3, ADTS, WAV).
#include <vector>

#include "media_tags/toolkit.h"

namespace TagLib::ID3v2 {
class Tag;
}

namespace qirvo::media_tags::id3v2 {

std::vector<Picture> pictures(TagLib::ID3v2::Tag* tag);
void replace_front_cover(TagLib::ID3v2::Tag* tag, const Picture& cover);
// The version a save keeps: 3 for a v2.3 tag, else 4 (v2.2 cannot be written).
int kept_version(TagLib::ID3v2::Tag* tag);

}  // namespace qirvo::media_tags::id3v2
