// MP4 audio (.m4a, .mp4) and DASH segments (.m4s), which are the same box
// format: TagLib's MP4 reader is used for all three by extension here, since
// its own file picker does not know .m4s. The ilst tag is the only tag; its
// cover list carries no picture types, so every cover counts as a front cover.
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "media_tags/formats.h"

namespace qirvo::media_tags {

namespace {

const char* mime_of(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG: return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG: return "image/png";
    case TagLib::MP4::CoverArt::BMP: return "image/bmp";
    case TagLib::MP4::CoverArt::GIF: return "image/gif";
    default: return "";
  }
}

TagLib::MP4::CoverArt::Format format_of(const std::string& mime) {
  if (mime == "image/png") return TagLib::MP4::CoverArt::PNG;
  if (mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
  if (mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
  if (mime == "image/jpeg") return TagLib::MP4::CoverArt::JPEG;
  return TagLib::MP4::CoverArt::Unknown;
}

class Mp4AudioFile : public AudioFile {
 public:
  explicit Mp4AudioFile(const std::string& path) : file_(path.c_str()) {}
  bool valid() const { return file_.isValid(); }

  std::vector<Picture> pictures() override {
    std::vector<Picture> out;
    if (!file_.hasMP4Tag() || !file_.tag()->contains("covr")) return out;
    for (const auto& art : file_.tag()->item("covr").toCoverArtList()) {
      auto data = art.data();
      out.push_back({mime_of(art.format()), true, "", std::string(data.data(), data.size())});
    }
    return out;
  }
  TagLib::Tag* primary_tag(bool create) override { return file_.hasMP4Tag() || create ? file_.tag() : nullptr; }
  void replace_front_cover(const Picture& cover) override {
    TagLib::MP4::CoverArtList list;
    list.append(TagLib::MP4::CoverArt(format_of(cover.mime),
                                      TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size()))));
    file_.tag()->setItem("covr", TagLib::MP4::Item(list));
  }
  bool save() override { return file_.save(); }
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override { return nullptr; }

 private:
  TagLib::MP4::File file_;
};

}  // namespace

std::unique_ptr<AudioFile> open_mp4(const std::string& path) {
  auto file = std::make_unique<Mp4AudioFile>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
