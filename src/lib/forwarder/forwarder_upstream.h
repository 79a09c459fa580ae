#pragma once
// The upstream half of one forwarder request: the public-target policy, the
// libcurl fetch with the caller's headers and the incoming Range, the
// streamed answer and its diagnostics events.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "forwarder/forwarder_connection.h"
#include "forwarder/forwarder_protocol.h"
#include "forwarder/forwarder_server.h"

namespace qirvo::forwarder {

// Carried under `request` by every diagnostics event of one request.
struct ForwarderRequestContext {
  std::uint64_t request_id = 0;              // process-wide counter from 1
  std::optional<std::string> diagnostic_id;  // the caller's id when valid
  Json to_json() const {
    return Json{{"diagnosticId", diagnostic_id ? Json(*diagnostic_id) : Json(nullptr)}, {"requestId", request_id}};
  }
};

struct ForwardJob {
  const IncomingRequest* request = nullptr;
  const QueryMap* query = nullptr;
  std::string url;  // the checked target (http or https)
  std::string scheme;
  std::string host;
  bool public_only = false;
  ForwarderRequestContext context;
  std::chrono::steady_clock::time_point start;
};

// Runs steps after the URL checks: writes every event and answers the client
// in every case.
void forward_upstream(ClientConnection& client, const ForwardJob& job, const ForwarderConfig& config);

}  // namespace qirvo::forwarder
