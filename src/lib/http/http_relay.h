#pragma once
// The native HTTP relay: one HTTP exchange for the web interface (above all
// the sandboxed source scripts), with time-outs, a body cap, redirects,
// charset decoding and cancellation. Exchanges run on the shared curl multi
// driver; answers arrive on its thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "http/relay_records.h"
#include "network/proxy_settings.h"

namespace qirvo::http {

inline constexpr std::size_t MAX_RELAY_BODY = 4 * 1024 * 1024;

// A relay failure carrying its short code.
struct RelayFailure : std::runtime_error {
  explicit RelayFailure(const char* code) : std::runtime_error(code) {}
};

// What a shared client is here: the redirect limit and the proxy that every
// exchange on it uses. Connections are pooled by the driver's multi handle
// (and never shared across different proxies).
struct HttpClientConfig {
  long max_redirects = 10;
  std::optional<HttpClientProxy> proxy;
};
enum class SharedClient { A, B };  // A: http_request (10 redirects); B: probe_media_url (5)
// The shared client for the proxy `settings`; built again when they change.
std::shared_ptr<const HttpClientConfig> shared_http_client(SharedClient which, const ProxySettings& settings);

std::string parse_http_method(const std::optional<std::string>& method);
// The URL as the URL standard serialises it (without a fragment); throws
// RelayFailure("invalid-url") where that parser fails or for another scheme.
std::string parse_http_url(const std::string& url);
// Header name (lower case) to value; invalid pairs are skipped, and so are
// the framing and connection headers a caller may not set (libcurl frames
// every request itself).
std::map<std::string, std::string> build_header_map(const std::optional<std::map<std::string, std::string>>& headers);
std::optional<std::string> json_value_to_text(const Json& value);
// application/x-www-form-urlencoded serialisation of one name or value.
std::string form_urlencode(const std::string& text);
const char* classify_http_error(int curl_code, const std::string& message);

// The total time-out of http_request in milliseconds.
long relay_timeout_ms(const std::optional<std::uint64_t>& timeout);
// The time-out of probe_media_url in milliseconds.
long probe_timeout_ms(const std::optional<std::uint64_t>& timeout);

using RelayDone = std::function<void(RelayOutcome)>;

// Which targets an exchange may reach. `PublicOnly` judges the address each
// connection actually goes to (every redirect hop included) by the
// forwarder's public-target policy; a refused target fails with
// "invalid-url". The page sets it for everything a source script asks.
enum class TargetPolicy { Any, PublicOnly };

// Builds and starts one exchange (steps after the request registration).
// Throws RelayFailure for what is found before anything is sent. On success
// `done` is called exactly once, on the driver thread. `attach` (optional)
// receives the transfer before it starts, for cancellation; returning false
// from it means the request was cancelled already. `proxy` is the user's
// proxy as the calling command read it.
void start_http_request(const std::string& url, const HttpOptions& options, const ProxySettings& proxy, RelayDone done,
                        const std::function<bool(std::shared_ptr<class Transfer>)>& attach = {},
                        TargetPolicy policy = TargetPolicy::Any);

void start_media_probe(const std::string& url, const std::optional<std::map<std::string, std::string>>& headers,
                       const std::optional<std::uint64_t>& timeout, const ProxySettings& proxy, RelayDone done,
                       TargetPolicy policy = TargetPolicy::Any);

}  // namespace qirvo::http
