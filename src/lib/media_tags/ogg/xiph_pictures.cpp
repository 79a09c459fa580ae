/*
 * Converts between TagLib's FLAC pictures and Picture values, copying the bytes both ways, so a
 * result does not depend on the lifetime of its source.
 */
#include "media_tags/ogg/xiph_pictures.h"

namespace qirvo::media_tags::xiph {

std::vector<Picture> to_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list) {
  std::vector<Picture> out;
  for (auto* picture : list) {
    auto data = picture->data();
    // The explicit size keeps zero bytes inside the image, and to8Bit(true) gives UTF-8.
    out.push_back({picture->mimeType().to8Bit(true), picture->type() == TagLib::FLAC::Picture::FrontCover,
                   picture->description().to8Bit(true), std::string(data.data(), data.size())});
  }
  return out;
}

TagLib::FLAC::Picture* front_cover(const Picture& cover) {
  auto* picture = new TagLib::FLAC::Picture();
  picture->setType(TagLib::FLAC::Picture::FrontCover);
  picture->setMimeType(TagLib::String(cover.mime, TagLib::String::UTF8));
  picture->setDescription(TagLib::String(cover.description, TagLib::String::UTF8));
  picture->setData(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
  return picture;
}

}  // namespace qirvo::media_tags::xiph
