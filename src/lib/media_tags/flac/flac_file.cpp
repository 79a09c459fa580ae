// FLAC: the Vorbis comment block is the primary tag and the picture blocks
// are its pictures; ID3v2 and ID3v1 tags some writers add are secondary.
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include "media_tags/formats.h"
#include "media_tags/ogg/xiph_pictures.h"

namespace qirvo::media_tags {

namespace {

class FlacAudioFile : public AudioFile {
 public:
  explicit FlacAudioFile(const std::string& path) : file_(path.c_str()) {}
  bool valid() const { return file_.isValid(); }

  std::vector<Picture> pictures() override {
    // With ID3 tags but no Vorbis comment, the picture blocks are not reported.
    if (!file_.hasXiphComment() && first_secondary_tag()) return {};
    return xiph::to_pictures(file_.pictureList());
  }
  // Answers nullptr when there is no Vorbis comment and `create` is false.
  TagLib::Tag* primary_tag(bool create) override { return file_.xiphComment(create); }
  void replace_front_cover(const Picture& cover) override {
    // Makes sure a Vorbis comment exists; otherwise pictures() would hide the new cover in a file
    // that carries only ID3 tags.
    file_.xiphComment(true);
    // pictureList() returns its list by value, so removing blocks does not disturb the loop. The
    // true argument also frees each removed block.
    for (auto* picture : file_.pictureList())
      if (picture->type() == TagLib::FLAC::Picture::FrontCover) file_.removePicture(picture, true);
    // The file takes ownership of the new block, so it is not deleted here.
    file_.addPicture(xiph::front_cover(cover));
  }
  bool save() override { return file_.save(); }
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override {
    // ID3v2 goes first: its fields are not cut to the short fixed lengths of ID3v1.
    if (file_.hasID3v2Tag()) return file_.ID3v2Tag();
    if (file_.hasID3v1Tag()) return file_.ID3v1Tag();
    return nullptr;
  }

 private:
  TagLib::FLAC::File file_;
};

}  // namespace

std::unique_ptr<AudioFile> open_flac(const std::string& path) {
  auto file = std::make_unique<FlacAudioFile>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
