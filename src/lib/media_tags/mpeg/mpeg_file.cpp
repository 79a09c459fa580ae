/*
 * Adapts MP3 files to AudioFile, with ID3v2 as the primary tag and the picture work passed to the
 * id3v2 helpers. Edits change the tag objects inside file_, and save() then writes them out.
 */
#include "media_tags/mpeg/mpeg_file.h"

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>

#include "media_tags/formats.h"
#include "media_tags/id3v2/id3v2_pictures.h"

namespace qirvo::media_tags {

MpegAudioFile::MpegAudioFile(const std::string& path, bool read_properties)
    : file_(path.c_str(), read_properties, TagLib::AudioProperties::Average) {}

std::vector<Picture> MpegAudioFile::pictures() {
  // ID3v1 and APE tags of MP3 files carry no pictures the player reads.
  return file_.hasID3v2Tag() ? id3v2::pictures(file_.ID3v2Tag()) : std::vector<Picture>{};
}

TagLib::Tag* MpegAudioFile::primary_tag(bool create) {
  return file_.hasID3v2Tag() || create ? file_.ID3v2Tag(true) : nullptr;
}

TagLib::Tag* MpegAudioFile::first_secondary_tag() {
  // APE wins over ID3v1 when a file holds both.
  if (file_.hasAPETag()) return file_.APETag();
  if (file_.hasID3v1Tag()) return file_.ID3v1Tag();
  return nullptr;
}

void MpegAudioFile::replace_front_cover(const Picture& cover) {
  // Passing true creates a missing tag, so the helper, which has no null check, gets a valid
  // pointer.
  id3v2::replace_front_cover(file_.ID3v2Tag(true), cover);
}

bool MpegAudioFile::save() {
  // Without an ID3v2 tag in the file, null goes in and 4 comes out, so a newly created tag is
  // written as v2.4.
  const int version = id3v2::kept_version(file_.hasID3v2Tag() ? file_.ID3v2Tag() : nullptr);
  return file_.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone,
                    version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
}

std::unique_ptr<AudioFile> open_mpeg(const std::string& path) {
  auto file = std::make_unique<MpegAudioFile>(path);
  // TagLib opens any bytes as MPEG; a file without one audio frame is none.
  if (!file->valid() || !file->file().audioProperties() || file->duration_ms() <= 0) return nullptr;
  return file;
}

}  // namespace qirvo::media_tags
