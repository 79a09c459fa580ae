#pragma once
// What the player reads from an audio file besides its sound: title, artist,
// album and duration, the embedded lyric, and the cover picture. Every read
// uses the file's selected tag (toolkit.h). Reader failures throw TagError.
#include <optional>
#include <string>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags {

struct AudioFileMeta {
  std::optional<std::string> title, artist, album;  // null when empty or blank
  std::optional<double> duration;                   // seconds, millisecond precision
  // The number before any "/total" of the track and disc items ("3/12" is
  // 3); null when missing, 0 or not a number.
  std::optional<int> track_number, disc_number;
};

AudioFileMeta read_meta(const std::string& path);
std::optional<std::string> read_lyric(const std::string& path);
// The first front cover of the selected tag, else its first picture; nullopt
// without one or when the picture is empty.
std::optional<Picture> read_cover(const std::string& path);

bool is_blank(const std::string& text);

}  // namespace qirvo::media_tags
