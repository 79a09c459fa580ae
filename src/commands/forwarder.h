#pragma once
#include "dispatch/command.h"
#include "forwarder/forwarder_server.h"

namespace qirvo {

// forwarder_get_port, forwarder_get_token.
void register_forwarder_commands(CommandTable& table);

// The forwarder's settings at start: the defaults, and the user's proxy read
// from the settings store whenever a request starts.
forwarder::ForwarderConfig media_forwarder_config();

// What the set-up step runs on a thread of its own: the media forwarder,
// publishing its port in the app's ForwarderPortState and as the event
// `forwarder-port-changed`. `app` must live for the rest of the process.
void run_media_forwarder(AppHandle& app);
// The same on a detached thread.
void start_media_forwarder(AppHandle& app);

}  // namespace qirvo
