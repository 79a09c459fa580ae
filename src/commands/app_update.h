#pragma once
#include "dispatch/command.h"

namespace qirvo {

// check_app_update, download_app_update, install_app_update and their
// progress event app-update-progress.
void register_app_update_commands(CommandTable& table);

}  // namespace qirvo
