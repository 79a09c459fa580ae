#pragma once
#include "dispatch/command.h"
#include "http/relay_records.h"

namespace qirvo {

namespace http_wire {
// Reads `options` from an object (by key, unknown keys ignored) or from an
// array of exactly eight values in field order. Throws std::invalid_argument
// whose text names "struct HttpOptions" (or "struct HttpOptions with 8
// elements" for the array form).
http::HttpOptions parse_http_options(const Json& value);
// The page's answer: compact JSON in the declared key order (`bytes` only
// when present), or the failure code as the error text.
Reply relay_reply(const http::RelayOutcome& outcome);
}  // namespace http_wire

// http_request, cancel_http_request, probe_media_url.
void register_http_proxy_commands(CommandTable& table);

}  // namespace qirvo
