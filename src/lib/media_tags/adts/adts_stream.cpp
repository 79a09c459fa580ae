#include "media_tags/adts/adts_stream.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace qirvo::media_tags::adts {

namespace {

constexpr std::uint32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                            16000, 12000, 11025, 8000,  7350,  0,     0,     0};

struct Header {
  std::uint32_t frame_length = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t blocks = 0;  // raw data blocks in the frame, 1 to 4
};

bool parse_header(const unsigned char* h, Header& out) {
  // 12 sync bits, layer 00.
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
  out.sample_rate = kSampleRates[(h[2] >> 2) & 0x0F];
  out.frame_length = ((h[3] & 0x03u) << 11) | (static_cast<std::uint32_t>(h[4]) << 3) | (h[5] >> 5);
  out.blocks = (h[6] & 0x03u) + 1;
  const std::uint32_t header_size = (h[1] & 0x01) ? 7 : 9;
  return out.sample_rate != 0 && out.frame_length >= header_size;
}

}  // namespace

StreamInfo scan(const std::string& path, std::uint64_t offset) {
  StreamInfo info;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file || ::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return info;
  // Frames are a few hundred bytes: read in large blocks and walk the headers
  // inside them instead of seeking per frame.
  std::vector<unsigned char> buffer(1 << 20);
  size_t filled = 0, pos = 0, skipped = 0;
  for (;;) {
    if (filled - pos < 7) {
      std::copy(buffer.begin() + pos, buffer.begin() + filled, buffer.begin());
      filled -= pos;
      pos = 0;
      filled += std::fread(buffer.data() + filled, 1, buffer.size() - filled, file.get());
      if (filled < 7) break;
    }
    Header header;
    if (!parse_header(buffer.data() + pos, header)) {
      // Padding may stand between a leading tag and the first frame.
      if (info.frames == 0 && skipped < 65536) {
        ++pos;
        ++skipped;
        continue;
      }
      break;
    }
    if (info.sample_rate == 0) info.sample_rate = header.sample_rate;
    if (header.sample_rate != info.sample_rate) break;
    ++info.frames;
    info.samples += 1024ull * header.blocks;
    const size_t left = filled - pos;
    if (header.frame_length <= left) {
      pos += header.frame_length;
      continue;
    }
    // The frame runs past the buffer: skip the rest of it on disk.
    if (::fseeko(file.get(), static_cast<off_t>(header.frame_length - left), SEEK_CUR) != 0) break;
    pos = filled = 0;
  }
  return info;
}

}  // namespace qirvo::media_tags::adts
