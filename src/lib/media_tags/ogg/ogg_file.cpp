// Ogg Vorbis and Opus: one Vorbis comment, the primary and only tag.
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "media_tags/formats.h"
#include "media_tags/ogg/xiph_pictures.h"

namespace qirvo::media_tags {

namespace {

// Works for both formats because each file class returns its Vorbis comment from tag(), with the
// same picture calls.
template <typename OggFile>
class OggAudioFile : public AudioFile {
 public:
  explicit OggAudioFile(const std::string& path) : file_(path.c_str()) {}
  // The other methods use tag() without a null check, so open_ogg must reject a file that fails
  // this test.
  bool valid() const { return file_.isValid() && file_.tag(); }

  std::vector<Picture> pictures() override { return xiph::to_pictures(file_.tag()->pictureList()); }
  // The flag is ignored: a file that passed valid() already has its comment, so there is nothing
  // to create.
  TagLib::Tag* primary_tag(bool) override { return file_.tag(); }
  void replace_front_cover(const Picture& cover) override {
    auto* comment = file_.tag();
    // The loop walks a list returned by value, so removing from the comment does not disturb it;
    // true also deletes the picture.
    for (auto* picture : comment->pictureList())
      if (picture->type() == TagLib::FLAC::Picture::FrontCover) comment->removePicture(picture, true);
    // The comment takes ownership of the new picture.
    comment->addPicture(xiph::front_cover(cover));
  }
  bool save() override { return file_.save(); }
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override { return nullptr; }

 private:
  OggFile file_;
};

template <typename OggFile>
std::unique_ptr<AudioFile> open_ogg(const std::string& path) {
  auto file = std::make_unique<OggAudioFile<OggFile>>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace

std::unique_ptr<AudioFile> open_vorbis(const std::string& path) { return open_ogg<TagLib::Ogg::Vorbis::File>(path); }
std::unique_ptr<AudioFile> open_opus(const std::string& path) { return open_ogg<TagLib::Ogg::Opus::File>(path); }

}  // namespace qirvo::media_tags
