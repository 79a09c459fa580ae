#pragma once
#include "dispatch/command.h"

namespace qirvo {

// http_request, cancel_http_request, probe_media_url.
void register_http_proxy_commands(CommandTable& table);

}  // namespace qirvo
