#pragma once
// MPEG audio files: ID3v2 is the primary tag; ID3v1 and APE tags are read as
// secondary tags and written back as they were. The ADTS adapter reuses this
// one for its tags.
#include <taglib/mpegfile.h>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags {

class MpegAudioFile : public AudioFile {
 public:
  explicit MpegAudioFile(const std::string& path, bool read_properties = true);
  bool valid() const { return file_.isValid(); }

  std::vector<Picture> pictures() override;
  TagLib::Tag* primary_tag(bool create) override;
  void replace_front_cover(const Picture& cover) override;
  bool save() override;
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override;
  TagLib::MPEG::File file_;
};

}  // namespace qirvo::media_tags
