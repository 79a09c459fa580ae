#pragma once
// Safe tag writing. A tag is never written into the user's file in place:
// the file is copied beside itself, the copy is tagged, re-opened and checked
// (it parses and its duration is unchanged), flushed to disk, and only then
// renamed over the original. Any failure, or a crash at any point, leaves the
// original byte for byte as it was.
//
// A song that is a symbolic link is written through: the copy is made beside
// the file the link leads to and renamed over that file, so the link stays a
// link. The file written (the link's target or the path itself) must be a
// regular file the user may write, in a folder the user may write; anything
// else, and a link that leads nowhere, is refused before anything changes.
//
// The working copies have the name pattern of every temporary file of the
// program ("<file>.<16 hex digits>.qirvo-tmp", see core/durable_file.h). A
// process killed mid-write leaves its copy behind; such leftovers are removed
// before the next write into the same folder, by a scan of the folder, and at
// start in the download and scan folders.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "media_tags/toolkit.h"

namespace qirvo::media_tags {

struct TagEdit {
  std::optional<Picture> cover;       // written as the front cover
  std::optional<std::string> lyrics;  // written as the unsynchronised lyric
};

// Throws TagError with the text to show. Test hook: when `before_rename` is
// set it runs between the flush of the tagged copy and the rename.
void write_audio_tags(const std::string& path, const TagEdit& edit,
                      void (*before_rename)(const std::string&) = nullptr);

// Removes the working copies left in `folder` (not below it) by writes that
// never finished: regular files of the pattern whose name begins with that of
// an audio file (links, folders, other files and the temporary files of other
// writes stay), never the copy of a write still running in this process.
// Failures are ignored. Returns how many went.
std::size_t remove_stale_tag_copies(const std::string& folder);
// The same for single candidates (paths of such copies a scan came across).
std::size_t remove_stale_tag_copies(const std::vector<std::string>& paths);

}  // namespace qirvo::media_tags
