#pragma once
// ForwarderPortState: the managed state object of the media forwarder.
#include <atomic>
#include <cstdint>
#include <string>

namespace qirvo {

// Created once at start-up, before the set-up step.
//  - `port`: 0 until the server thread binds; written once by that thread,
//    read by `forwarder_get_port` on the UI thread. Atomic, no lock.
//  - `token`: a random text drawn at construction, so one per launch. Every
//    forwarder request must carry it (query key `token`): the loopback port
//    is reachable by every local process and every web page, and only the
//    application's own pages learn the token (`forwarder_get_token`). It is
//    never written to a log. Immutable after construction.
struct ForwarderPortState {
  ForwarderPortState();
  std::atomic<std::uint16_t> port{0};
  const std::string token;
};

}  // namespace qirvo
