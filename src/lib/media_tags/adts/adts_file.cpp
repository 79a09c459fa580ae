// .aac files: the MPEG adapter for the tags (TagLib reads ID3v2, ID3v1 and
// APE tags around any stream), the ADTS scan for the duration.
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>

#include "media_tags/adts/adts_stream.h"
#include "media_tags/formats.h"
#include "media_tags/mpeg/mpeg_file.h"

namespace qirvo::media_tags {

namespace {

class AdtsAudioFile : public MpegAudioFile {
 public:
  explicit AdtsAudioFile(const std::string& path) : MpegAudioFile(path, false), path_(path) {}

  std::int64_t duration_ms() override {
    std::uint64_t offset = 0;
    if (file_.hasID3v2Tag()) offset = file_.ID3v2Tag()->header()->completeTagSize();
    return adts::scan(path_, offset).duration_ms();
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<AudioFile> open_adts(const std::string& path) {
  auto file = std::make_unique<AdtsAudioFile>(path);
  if (!file->valid() || file->duration_ms() == 0) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
