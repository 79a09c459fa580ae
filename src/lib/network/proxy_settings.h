#pragma once
// The user's HTTP proxy, turned into the forms the program's network users
// need: a libcurl proxy for every native HTTP client, and a proxy URL for the
// update client (the web views' proxy chains to the endpoint).
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "settings/proxy_setting.h"

typedef void CURL;

namespace qirvo {

struct ProxyEndpoint {
  std::string host;
  std::uint16_t port = 0;
};

// The proxy of the native HTTP clients.
struct HttpClientProxy {
  std::string url;                      // "http://host:port"
  std::optional<std::string> username;  // Basic authentication when set
  std::string password;
  std::string no_proxy;  // hosts that always go direct
};

std::optional<ProxyEndpoint> parse_proxy_endpoint(const ProxySettings& settings);

std::optional<HttpClientProxy> http_client_proxy(const ProxySettings& settings);
// The update client's proxy URL with credentials; nullopt means proxies off.
std::optional<std::string> updater_proxy(const ProxySettings& settings);
// enabled and an endpoint parses: the "proxy in use" of start-up and logs.
bool proxy_in_use(const ProxySettings& settings);

// The connection set-up every native HTTP client shares. Sets the proxy on a
// libcurl easy handle: exactly `proxy`, or explicitly none, so that
// environment variables never pick one. Also limits the handle's protocols
// (and redirect protocols) to http and https, and applies the tests'
// simulated services when the program runs with them.
void apply_http_client_proxy(CURL* easy, const std::optional<HttpClientProxy>& proxy);

}  // namespace qirvo
