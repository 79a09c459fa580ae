#pragma once
// The system_util command group: the global context, the shell commands
// (opener, file manager), the application and window commands, and the
// file commands (fs_*).
#include <cstdint>
#include <filesystem>

#include "dispatch/command.h"

namespace qirvo {

void register_system_util_commands(CommandTable& table);

// Sum of the apparent sizes of the files below `folder`, read to 12 levels
// below it; links are counted as themselves, never followed. Unreadable
// folders and entries count 0.
std::uint64_t directory_size(const std::filesystem::path& folder, int depth = 0);

namespace detail {
void register_fs_commands(CommandTable& table);
}  // namespace detail

}  // namespace qirvo
