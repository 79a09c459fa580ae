#pragma once
// Safe tag writing. A tag is never written into the user's file in place:
// the file is copied beside itself, the copy is tagged, re-opened and checked
// (it parses and its duration is unchanged), flushed to disk, and only then
// renamed over the original. Any failure, or a crash at any point, leaves the
// original byte for byte as it was.
#include <optional>
#include <string>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags {

struct TagEdit {
  std::optional<Picture> cover;       // written as the front cover
  std::optional<std::string> lyrics;  // written as the unsynchronised lyric
};

// Throws TagError with the text to show. Test hook: when `before_rename` is
// set it runs between the flush of the tagged copy and the rename.
void write_audio_tags(const std::string& path, const TagEdit& edit, void (*before_rename)(const std::string&) = nullptr);

// The name of the working copy for `path`: hidden, beside it, with a suffix
// no scan or reader takes for audio.
std::string tag_work_copy_path(const std::string& path);

}  // namespace qirvo::media_tags
