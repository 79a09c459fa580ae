#pragma once
// Atomic, durable replacement of a file: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed over
// the target; the folder is synced afterwards so the rename survives a crash.
// A failed write never leaves a truncated target behind.
#include <filesystem>
#include <string>
#include <string_view>

namespace qirvo {

struct WriteResult {
  bool ok = true;
  std::string error;  // the system's message when !ok
};

// `temp_path` defaults to target + ".tmp".
WriteResult write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                               const std::filesystem::path& temp_path = {});

// Writes the whole buffer to an open descriptor, retrying short writes and EINTR.
bool write_all(int fd, std::string_view bytes);

}  // namespace qirvo
