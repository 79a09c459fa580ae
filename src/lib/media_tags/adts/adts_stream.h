#pragma once
// Raw AAC in ADTS framing (.aac). TagLib reads its tags as it reads an MP3's
// (an ID3v2 tag in front, ID3v1/APE behind) but knows no ADTS frame, so the
// duration comes from a scan of the frame headers here.
#include <cstdint>
#include <string>

namespace qirvo::media_tags::adts {

struct StreamInfo {
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;  // per channel
  std::uint32_t sample_rate = 0;
  std::int64_t duration_ms() const { return sample_rate ? static_cast<std::int64_t>(samples * 1000 / sample_rate) : 0; }
};

// Walks the frames of the ADTS stream that starts at `offset` (after any
// leading ID3v2 tag) up to the first byte that is not a frame header. A file
// without one valid frame answers zero frames.
StreamInfo scan(const std::string& path, std::uint64_t offset);

}  // namespace qirvo::media_tags::adts
