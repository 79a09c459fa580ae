#pragma once
// The local music commands: the folder scan and the reading of tags, covers
// and lyrics from audio files.
#include "dispatch/command.h"

namespace qirvo {

void register_local_meta_commands(CommandTable& table);

}  // namespace qirvo
