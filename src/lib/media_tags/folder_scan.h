#pragma once
// The walk of one music folder: every audio file below it with its size and
// modification time. It opens no file and reads no tag.
#include <cstdint>
#include <string>
#include <vector>

namespace qirvo::media_tags {

struct ScannedFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole milliseconds since 1970; 0 before it
};

struct ScanOptions {
  std::vector<std::string> excluded_paths;  // folder paths, any trailing "/"
  std::vector<std::string> extensions;      // ".mp3"; compared without case
  // A walk for the temporary files only (a sweep): no extension is needed,
  // and none listed means no song is.
  bool temp_files_only = false;
};

struct ScanReport {
  std::vector<ScannedFile> files;
  // Entries whose names are not valid UTF-8: a path made from them could not
  // travel to the pages and be opened again, so they are left out.
  std::uint64_t skipped_names = 0;
  // Regular files named like the program's temporary files (the working
  // copies of tag writes among them), for the caller to sort and clear away.
  std::vector<std::string> temp_files;
};

// Folders below 16 levels, links (to files or folders) and unreadable
// folders are left out; excluded folders are never entered.
ScanReport scan_audio_files(const std::string& folder, const ScanOptions& options);

// The key two paths share when they name the same folder. Linux paths are
// case-sensitive, so only trailing "/" are dropped; an empty key matches
// nothing.
std::string path_match_key(const std::string& path);

// Lower-cases by full Unicode case mapping (extensions).
std::string unicode_lower(const std::string& text);

}  // namespace qirvo::media_tags
