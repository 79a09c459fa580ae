#pragma once
#include "dispatch/command.h"

namespace qirvo {

// forwarder_get_port, forwarder_get_token.
void register_forwarder_commands(CommandTable& table);

// Starts the media forwarder on a service thread of the app's task runtime
// (which stops and joins it at exit); it publishes its port in the app's
// ForwarderPortState and as the event `forwarder-port-changed`.
void start_media_forwarder(AppHandle& app);

}  // namespace qirvo
