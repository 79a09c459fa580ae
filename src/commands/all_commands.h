#pragma once
#include "dispatch/command.h"

namespace qirvo {

// Adds every command module's commands to the table. Each module exposes one
// register_<group>_commands function, named after its command group.
void register_all_commands(CommandTable& table);

}  // namespace qirvo
