#pragma once
#include "dispatch/command.h"

namespace qirvo {

// forwarder_get_port, forwarder_get_token.
void register_forwarder_commands(CommandTable& table);

}  // namespace qirvo
