#pragma once
// `write_audio_meta`: a lyric and a cover fetched by address written into an
// audio file's tag, safely (media_tags/tag_writer.h).
#include "dispatch/command.h"

namespace qirvo {

void register_audio_tag_commands(CommandTable& table);

// Removes the working copies that tag writes killed midway left in the
// download folders (where write_audio_meta writes: the download manager is
// its caller). Called once at start by the instance that holds the
// single-instance lock; scan folders are cleared when they are scanned.
// `download_path` is the "download.path" setting. Returns how many went.
std::size_t remove_stale_tag_copies_in_download_folders(const std::string& download_path);

}  // namespace qirvo
