// WAV: an ID3v2 chunk is the primary tag, the RIFF INFO chunk is secondary.
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include "media_tags/formats.h"
#include "media_tags/id3v2/id3v2_pictures.h"

namespace qirvo::media_tags {

namespace {

class WavAudioFile : public AudioFile {
 public:
  explicit WavAudioFile(const std::string& path) : file_(path.c_str()) {}
  bool valid() const { return file_.isValid(); }

  std::vector<Picture> pictures() override {
    return file_.hasID3v2Tag() ? id3v2::pictures(file_.ID3v2Tag()) : std::vector<Picture>{};
  }
  // TagLib keeps an (empty) ID3v2 tag object for every WAV file; it is
  // written only once it holds something.
  TagLib::Tag* primary_tag(bool create) override { return file_.hasID3v2Tag() || create ? file_.ID3v2Tag() : nullptr; }
  void replace_front_cover(const Picture& cover) override { id3v2::replace_front_cover(file_.ID3v2Tag(), cover); }
  bool save() override {
    const int version = id3v2::kept_version(file_.hasID3v2Tag() ? file_.ID3v2Tag() : nullptr);
    return file_.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone,
                      version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
  }
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override { return file_.hasInfoTag() ? file_.InfoTag() : nullptr; }

 private:
  TagLib::RIFF::WAV::File file_;
};

}  // namespace

std::unique_ptr<AudioFile> open_wav(const std::string& path) {
  auto file = std::make_unique<WavAudioFile>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
