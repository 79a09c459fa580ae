// WMA: the ASF content description and extended attributes form the one
// tag; pictures are WM/Picture attributes.
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>

#include "media_tags/formats.h"

namespace qirvo::media_tags {

namespace {

class AsfAudioFile : public AudioFile {
 public:
  explicit AsfAudioFile(const std::string& path) : file_(path.c_str()) {}
  // The tag pointer is checked here once; the other methods use it without a check, so a file that
  // fails this must not be handed out.
  bool valid() const { return file_.isValid() && file_.tag(); }

  std::vector<Picture> pictures() override {
    std::vector<Picture> out;
    if (!file_.tag()->contains("WM/Picture")) return out;
    for (const auto& attribute : file_.tag()->attribute("WM/Picture")) {
      auto picture = attribute.toPicture();
      // An attribute that does not parse as a picture is left out, and the ones after it are still
      // read.
      if (!picture.isValid()) continue;
      auto data = picture.picture();
      out.push_back({picture.mimeType().to8Bit(true), picture.type() == TagLib::ASF::Picture::FrontCover,
                     picture.description().to8Bit(true), std::string(data.data(), data.size())});
    }
    return out;
  }
  // The create flag has no effect: valid() has already made sure that the tag exists.
  TagLib::Tag* primary_tag(bool) override { return file_.tag(); }
  // The attribute list is replaced as a whole, so the pictures to keep are gathered first. A list
  // of front, back, front becomes the new front followed by the old back: every earlier front
  // cover goes, and other types keep their order.
  void replace_front_cover(const Picture& cover) override {
    TagLib::ASF::AttributeList kept;
    if (file_.tag()->contains("WM/Picture"))
      for (const auto& attribute : file_.tag()->attribute("WM/Picture"))
        if (attribute.toPicture().type() != TagLib::ASF::Picture::FrontCover) kept.append(attribute);
    TagLib::ASF::Picture picture;
    picture.setType(TagLib::ASF::Picture::FrontCover);
    picture.setMimeType(TagLib::String(cover.mime, TagLib::String::UTF8));
    picture.setDescription(TagLib::String(cover.description, TagLib::String::UTF8));
    picture.setPicture(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
    // Put first so that the front cover leads when pictures() lists the attributes in stored
    // order.
    kept.prepend(TagLib::ASF::Attribute(picture));
    file_.tag()->setAttribute("WM/Picture", kept);
  }
  bool save() override { return file_.save(); }
  TagLib::File& file() override { return file_; }

 protected:
  // There is no second kind of tag to fall back on here.
  TagLib::Tag* first_secondary_tag() override { return nullptr; }

 private:
  TagLib::ASF::File file_;
};

}  // namespace

// Runs the validity check before the object leaves this function; a failed one is destroyed here
// and the caller gets nullptr.
std::unique_ptr<AudioFile> open_asf(const std::string& path) {
  auto file = std::make_unique<AsfAudioFile>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
