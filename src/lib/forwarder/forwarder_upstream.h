#pragma once
// The upstream half of one forwarder request: the public-target policy, the
// libcurl fetch with the caller's headers and the incoming Range, the
// streamed answer and its diagnostics events.
#include <chrono>
#include <string>

#include "core/json.h"
#include "forwarder/forwarder_connection.h"
#include "forwarder/forwarder_protocol.h"
#include "forwarder/forwarder_server.h"

namespace qirvo::forwarder {

struct ForwardJob {
  const IncomingRequest* request = nullptr;
  const QueryMap* query = nullptr;
  std::string url;  // the checked target (http or https)
  std::string scheme;
  std::string host;
  bool public_only = false;
  Json context;  // ForwarderRequestContext {diagnosticId, requestId}
  std::chrono::steady_clock::time_point start;
};

// Runs steps after the URL checks: writes every event and answers the client
// in every case.
void forward_upstream(ClientConnection& client, const ForwardJob& job, const ForwarderConfig& config);

}  // namespace qirvo::forwarder
