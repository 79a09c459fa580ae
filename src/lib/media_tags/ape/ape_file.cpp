// Monkey's Audio: the APE tag is primary, an ID3v1 tag secondary. Pictures are
// binary items "Cover Art (<type>)" holding a file name, a zero byte, the data.
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>

#include "media_tags/formats.h"

namespace qirvo::media_tags {

namespace {

// Upper case because pictures() upper-cases each key before comparing, so an item stored as "Cover
// Art (Front)" matches.
constexpr const char* kFrontCover = "COVER ART (FRONT)";

class ApeAudioFile : public AudioFile {
 public:
  explicit ApeAudioFile(const std::string& path) : file_(path.c_str()) {}
  bool valid() const { return file_.isValid(); }

  std::vector<Picture> pictures() override {
    std::vector<Picture> out;
    if (!file_.hasAPETag()) return out;
    const auto& items = file_.APETag()->itemListMap();
    for (auto it = items.begin(); it != items.end(); ++it) {
      const std::string key = it->first.upper().to8Bit(true);
      // A text item under a cover key is passed over: only a binary item can hold the name, zero
      // byte and data layout.
      if (key.rfind("COVER ART (", 0) != 0 || it->second.type() != TagLib::APE::Item::Binary) continue;
      auto value = it->second.binaryData();
      const int zero = value.find('\0');
      // Without a zero byte there is no telling where the name ends and the image begins, so the
      // item is skipped.
      if (zero < 0) continue;
      // For "Cover.jpg" the zero byte stands at index 9 and the image starts at 10.
      const auto data = value.mid(static_cast<unsigned>(zero) + 1);
      // The item names neither a MIME type nor a description, so both stay empty.
      Picture picture{"", key == kFrontCover, "", std::string(data.data(), data.size())};
      // The front cover leads, as with the other formats' type order.
      if (picture.front_cover) out.insert(out.begin(), std::move(picture));
      else out.push_back(std::move(picture));
    }
    return out;
  }
  // Without `create`, a file that has no APE tag answers nullptr, so merely reading tags never
  // adds an empty one.
  TagLib::Tag* primary_tag(bool create) override { return file_.hasAPETag() || create ? file_.APETag(true) : nullptr; }
  // Writes the layout that pictures() reads back. Setting the item under the front cover key
  // replaces an earlier front cover and leaves the other cover items alone. Nothing reaches the
  // disk before save().
  void replace_front_cover(const Picture& cover) override {
    TagLib::ByteVector value("Cover.jpg");
    value.append('\0');
    value.append(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
    TagLib::APE::Item item;
    item.setKey(kFrontCover);
    item.setType(TagLib::APE::Item::Binary);
    item.setBinaryData(value);
    file_.APETag(true)->setItem(kFrontCover, item);
  }
  bool save() override { return file_.save(); }
  TagLib::File& file() override { return file_; }

 protected:
  TagLib::Tag* first_secondary_tag() override { return file_.hasID3v1Tag() ? file_.ID3v1Tag() : nullptr; }

 private:
  TagLib::APE::File file_;
};

}  // namespace

std::unique_ptr<AudioFile> open_ape(const std::string& path) {
  auto file = std::make_unique<ApeAudioFile>(path);
  if (!file->valid()) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
