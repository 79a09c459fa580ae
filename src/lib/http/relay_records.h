#pragma once
// The relay's domain records: what one exchange asks for, what it answers
// (a response, or only the head for a probe), and the short failure codes
// the relay ends with. Their wire form belongs to the relay commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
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
  // Object form only: "manual" answers a redirect as it is (status and
  // headers) instead of following it; "follow" or absent follows.
  bool manual_redirect = false;
};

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

// An exchange that ended without an answer: one of the codes above.
struct RelayError {
  const char* code;
};

// How one exchange ended: the response (`http_request`), the head
// (`probe_media_url`) or a failure.
using RelayOutcome = std::variant<HttpResponse, ProbeResult, RelayError>;

}  // namespace qirvo::http
