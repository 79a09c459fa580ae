#pragma once
// The system_util command group: the global context, the shell commands
// (opener, file manager), the application and window commands, and the
// file commands (fs_*).
#include <cstdint>
#include <filesystem>
#include <functional>

#include "dispatch/command.h"

namespace qirvo {

void register_system_util_commands(CommandTable& table);

// Sum of the apparent sizes of the files below `folder`, read to 12 levels
// below it; links are counted as themselves, never followed. Unreadable
// folders and entries count 0.
std::uint64_t directory_size(const std::filesystem::path& folder, int depth = 0);

// Runs `then` on the UI thread once every file command queued before this
// call has finished: the pages flush their data files and then ask to exit,
// and those writes must not be overtaken by the end of the process (or by a
// successor that reads the files while they are half written).
void after_queued_file_work(AppHandle& app, std::function<void(AppHandle&)> then);

namespace detail {
void register_fs_commands(CommandTable& table);
}  // namespace detail

}  // namespace qirvo
