#pragma once
// The local music commands: the folder scan, the reading of tags, covers
// and lyrics from audio files, and moving files to the trash.
#include "dispatch/command.h"

namespace qirvo {

void register_local_meta_commands(CommandTable& table);

namespace detail {
void register_local_trash_command(CommandTable& table);
}

}  // namespace qirvo
