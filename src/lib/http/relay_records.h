#pragma once
// The records that cross the IPC boundary for the HTTP relay commands
// (`http_request`, `cancel_http_request`, `probe_media_url`, and the answer of
// `radio_request`), and the short failure codes the relay rejects with.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qirvo::http {

// Failure codes: callers compare the text.
namespace code {
inline constexpr const char* kInvalidUrl = "invalid-url";
inline constexpr const char* kInvalidMethod = "invalid-method";
inline constexpr const char* kInvalidBody = "invalid-body";
inline constexpr const char* kInvalidRequest = "invalid-request";
inline constexpr const char* kRequestLimit = "request-limit";
inline constexpr const char* kClientUnavailable = "client-unavailable";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kRedirect = "redirect";
inline constexpr const char* kNetwork = "network";
inline constexpr const char* kTls = "tls";
inline constexpr const char* kResponseTooLarge = "response-too-large";
inline constexpr const char* kCancelled = "cancelled";
}  // namespace code

// The `options` argument of `http_request`. Absent and null are the same.
struct HttpOptions {
  std::optional<std::string> method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<Json> body;
  std::optional<std::uint64_t> timeout;
  std::optional<Json> form;       // an object
  std::optional<Json> form_data;  // an object
  std::optional<std::vector<std::uint8_t>> binary;
  std::optional<std::string> response_type;
};

// Reads the record from an object (by key, unknown keys ignored) or from an
// array of exactly eight values in field order. Throws std::invalid_argument
// whose text names "struct HttpOptions" (or "struct HttpOptions with 8
// elements" for the array form).
HttpOptions parse_http_options(const Json& value);

struct HttpResponse {
  std::uint16_t status_code = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct ProbeResult {
  std::uint16_t status_code = 0;
  std::string content_type;
};

// Compact JSON text in the declared key order; `bytes` only when present.
std::string serialize_http_response(const HttpResponse& response);
std::string serialize_probe_result(const ProbeResult& result);

}  // namespace qirvo::http
