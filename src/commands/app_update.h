#pragma once
#include "dispatch/command.h"

namespace qirvo {

// check_app_update, download_app_update, install_app_update and their
// progress event app-update-progress.
void register_app_update_commands(CommandTable& table);

// Whether this build can update itself: it has a signing key and a release
// source. Without them a check makes no request and fails at once.
bool app_update_configured(AppHandle& app);

}  // namespace qirvo
