#pragma once
// The media-tag toolkit: one narrow interface over TagLib's per-format file
// classes. Each format folder adapts one family of files (which tag is its
// primary one, where its pictures live, how it saves); everything above it
// (the reading rules, the cover cache, the safe tag writer) sees only
// `AudioFile`.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TagLib {
class File;
class Tag;
}  // namespace TagLib

namespace qirvo::media_tags {

// A failure of the reader or the writer; its text is what callers show.
class TagError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Picture {
  std::string mime;  // may be empty
  bool front_cover = false;
  std::string description;
  std::string data;
};

class AudioFile {
 public:
  virtual ~AudioFile() = default;

  // The tag of the format's primary type when the file holds one, else the
  // first other tag it holds, else nullptr. All reads go through this one tag.
  TagLib::Tag* selected_tag();
  // The pictures of the selected tag, in stored order.
  virtual std::vector<Picture> pictures() = 0;
  // Duration in whole milliseconds as the format reports it; 0 when unknown.
  virtual std::int64_t duration_ms();

  // Editing. `primary_tag(true)` inserts an empty primary tag when the file
  // has none; nullptr when the format cannot hold one.
  virtual TagLib::Tag* primary_tag(bool create) = 0;
  // Replaces every front cover of the primary tag by `cover`; other
  // pictures stay.
  virtual void replace_front_cover(const Picture& cover) = 0;
  // Writes every tag the file holds back, stripping and duplicating nothing.
  virtual bool save() = 0;

  virtual TagLib::File& file() = 0;

 protected:
  // The first non-primary tag the file holds, in the reader's order.
  virtual TagLib::Tag* first_secondary_tag() = 0;
};

// Opens `path` by the format of `format_path`'s extension (the same path
// unless a copy is tagged in place of the original). Throws TagError with the
// reader's text when the format is unknown or the file does not parse.
std::unique_ptr<AudioFile> open_audio_file(const std::string& path, const std::string& format_path = {});
// Whether open_audio_file knows the format of a file of this name.
bool is_audio_file_name(std::string_view name);

// The text of the first item under `key` in the tag's property map; nullopt
// when the key is missing or its first item is empty.
std::optional<std::string> item_text(TagLib::Tag* tag, const char* key);

// The unsynchronised lyric of the tag: "LYRICS", else the first
// "LYRICS:<description>" item.
std::optional<std::string> lyric_text(TagLib::Tag* tag);

// Sets the unsynchronised lyric of the tag to `text`, replacing every item of
// that key; the other items of the tag stay as they are.
void set_lyric_text(TagLib::Tag* tag, const std::string& text);

}  // namespace qirvo::media_tags
