/*
 * Converts the APIC frames of an ID3v2 tag to Picture values, swaps the front cover, and picks the
 * version for a save. Reading accepts a null tag and gives an empty list; replacing dereferences
 * the tag at once, so callers must pass one. Changes stay in memory until the adapter saves its
 * file.
 */
#include "media_tags/id3v2/id3v2_pictures.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>

namespace qirvo::media_tags::id3v2 {

using TagLib::ID3v2::AttachedPictureFrame;

std::vector<Picture> pictures(TagLib::ID3v2::Tag* tag) {
  std::vector<Picture> out;
  if (!tag) return out;
  for (auto* frame : tag->frameList("APIC")) {
    // A frame with the APIC id that TagLib did not build as a picture frame fails this cast and is
    // skipped.
    auto* apic = dynamic_cast<AttachedPictureFrame*>(frame);
    if (!apic) continue;
    auto data = apic->picture();
    out.push_back({apic->mimeType().to8Bit(true), apic->type() == AttachedPictureFrame::FrontCover,
                   apic->description().to8Bit(true), std::string(data.data(), data.size())});
  }
  return out;
}

void replace_front_cover(TagLib::ID3v2::Tag* tag, const Picture& cover) {
  // frameList hands out a copy of the list, so removing while walking is safe.
  const auto frames = tag->frameList("APIC");
  for (auto* frame : frames) {
    auto* apic = dynamic_cast<AttachedPictureFrame*>(frame);
    if (apic && apic->type() == AttachedPictureFrame::FrontCover) tag->removeFrame(frame, true);
  }
  auto* frame = new AttachedPictureFrame();
  frame->setType(AttachedPictureFrame::FrontCover);
  frame->setMimeType(TagLib::String(cover.mime, TagLib::String::UTF8));
  frame->setDescription(TagLib::String(cover.description, TagLib::String::UTF8));
  frame->setPicture(TagLib::ByteVector(cover.data.data(), static_cast<unsigned>(cover.data.size())));
  // The tag owns the frame from here and deletes it.
  tag->addFrame(frame);
}

int kept_version(TagLib::ID3v2::Tag* tag) { return tag && tag->header() && tag->header()->majorVersion() == 3 ? 3 : 4; }

}  // namespace qirvo::media_tags::id3v2
