#pragma once
// `write_audio_meta`: a lyric and a cover fetched by address written into an
// audio file's tag, safely (media_tags/tag_writer.h).
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/command.h"

namespace qirvo {

void register_audio_tag_commands(CommandTable& table);

// Removes the working copies that tag writes killed midway left in the
// download folders (where write_audio_meta writes: the download manager is
// its caller). Called once at start by the instance that holds the
// single-instance lock. `download_path` is the "download.path" setting.
// Returns how many went.
std::size_t remove_stale_tag_copies_in_download_folders(const std::string& download_path);

// The same for the local library's scan folders, as the local music document
// (`local_music_document`, the page's "local-music.json") lists them, walked
// as a scan walks them (`excluded_paths`: the "localMusic.excludedPaths"
// setting), so songs tagged from the library leave nothing behind either.
// A document that is missing or unreadable names no folder.
std::size_t remove_stale_tag_copies_in_scan_folders(const std::filesystem::path& local_music_document,
                                                    const std::vector<std::string>& excluded_paths);

// Where the page's local music store keeps its document; empty when the
// user-data folder cannot be named.
std::filesystem::path local_music_document_path();

}  // namespace qirvo
