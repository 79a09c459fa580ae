#pragma once
#include <chrono>

#include "dispatch/command.h"

namespace qirvo {

// How long the account commands wait and poll: a thread that asks the UI
// thread for the cookie store's answer waits at most `cookie_wait` (then
// fails with an error text); netease_login_wait looks at the cookies every
// `login_poll`.
struct NeteaseTimings {
  std::chrono::milliseconds cookie_wait{5000};
  std::chrono::milliseconds login_poll{1500};
};

// netease_login_open, netease_login_wait, netease_login_close,
// netease_session, netease_request, netease_logout, netease_client_config.
void register_netease_commands(CommandTable& table, NeteaseTimings timings = {});

}  // namespace qirvo
