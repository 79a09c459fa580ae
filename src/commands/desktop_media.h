#pragma once
#include "dispatch/command.h"

namespace qirvo {

// desktop_media_update: the player's state for the desktop's media controls.
void register_desktop_media_commands(CommandTable& table);

}  // namespace qirvo
