#pragma once
#include "dispatch/command.h"

namespace qirvo {

// webdav_test, webdav_put, webdav_get, webdav_stat.
void register_webdav_commands(CommandTable& table);

}  // namespace qirvo
