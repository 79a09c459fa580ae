#pragma once
#include "dispatch/command.h"

namespace qirvo {

// radio_request.
void register_radio_commands(CommandTable& table);

}  // namespace qirvo
