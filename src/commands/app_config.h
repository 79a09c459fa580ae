#pragma once
#include "dispatch/command.h"

namespace qirvo {

// app_config_sync, app_config_set and app_config_reset: the pages' only way
// to the settings store.
void register_app_config_commands(CommandTable& table);

}  // namespace qirvo
