#pragma once
#include "dispatch/command.h"

namespace qirvo {

// download_file, download_cancel.
void register_download_commands(CommandTable& table);

}  // namespace qirvo
