#pragma once
#include "dispatch/command.h"
#include "forwarder/forwarder_server.h"

namespace qirvo {

// forwarder_get_port, forwarder_get_token.
void register_forwarder_commands(CommandTable& table);

// The forwarder's settings at start: the defaults, and the user's proxy read
// from the settings store whenever a request starts.
forwarder::ForwarderConfig media_forwarder_config();

// Starts the media forwarder on a service thread of the app's task runtime
// (which stops and joins it at exit); it publishes its port in the app's
// ForwarderPortState and as the event `forwarder-port-changed`.
void start_media_forwarder(AppHandle& app);

}  // namespace qirvo
