#pragma once
// Atomic, durable replacement of a file: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed over
// the target; the folder is synced afterwards so the rename survives a crash.
// A failed write never leaves a truncated target behind.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qirvo {

struct WriteResult {
  bool ok = true;
  std::string error;  // the system's message when !ok
};

WriteResult write_file_durably(const std::filesystem::path& target, std::string_view bytes);

// A new temporary file beside `target`, for its replacement:
// "<target>.<16 random hex digits>.qirvo-tmp". It is created exclusively and
// never through a link, so a file or link planted at a guessable name cannot
// redirect the write; a name already taken is retried with another. `fd` is
// -1 and `error` the errno when no file could be made.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  int error = 0;
};
TempFile create_temp_beside(const std::filesystem::path& target);
// For a file name of the pattern of those temporary files, the name of the
// file it was made to replace; nullopt for any other name.
std::optional<std::string_view> temp_file_target(std::string_view name);
inline bool is_temp_file_name(std::string_view name) { return temp_file_target(name).has_value(); }

// Removes, from `folder` and its direct subfolders, the temporary files of
// the pattern above that a process ended mid-write left behind (links of that
// name go too, never what they point at). Only for the program's own folders,
// at start, before anything writes there. Returns how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

// Writes the whole buffer to an open descriptor, retrying short writes and EINTR.
bool write_all(int fd, std::string_view bytes);

}  // namespace qirvo
