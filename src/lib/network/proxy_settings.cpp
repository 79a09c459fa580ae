/*
 * Turns the user's proxy settings into the forms that HTTP transfers and the updater take.
 * parse_proxy_endpoint reduces the free-form host and port to one endpoint or to nothing, and the
 * other conversions build on it. http_client_proxy keeps the credentials beside the URL,
 * updater_proxy writes them into it, and apply_http_client_proxy puts the former's result on a
 * libcurl handle. An absent result there means a direct connection.
 */
#include "network/proxy_settings.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "core/dev_log.h"
#include "core/text_bytes.h"
#include "network/simulated_services.h"

namespace qirvo {
namespace {

// Loopback and the private IPv4 ranges are reached directly. The list travels in HttpClientProxy;
// the updater's URL has no place for it.
constexpr const char* kHttpClientNoProxy = "localhost,127.0.0.1,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16";

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// An unsigned 16-bit decimal number: digits only, one leading plus allowed.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 655359 or less, so a long run of digits cannot
    // overflow. Leading zeros are accepted: "0080" is 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string endpoint_url(const ProxyEndpoint& endpoint) {
  return "http://" + endpoint.host + ":" + std::to_string(endpoint.port);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

}  // namespace

std::optional<ProxyEndpoint> parse_proxy_endpoint(const ProxySettings& settings) {
  std::string_view host = trim_trailing_slashes(trim_ascii_whitespace(settings.host));
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) {
    host.remove_prefix(scheme + 3);  // whatever the scheme, the proxy is spoken to as HTTP
    host = trim_trailing_slashes(host);
  }
  std::optional<std::uint16_t> port_from_host;
  // Only a lone colon separates a port. A host with several, such as "[::1]", is kept whole and
  // needs the port field.
  if (auto colon = host.find(':');
      colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    port_from_host = parse_port(host.substr(colon + 1));
    // The host is cut even when the text after the colon is no port; "proxy.lan:x" still works if
    // the port field is valid.
    host = host.substr(0, colon);
  }
  // A valid port field always wins, even 0 (which then means no proxy).
  std::optional<std::uint16_t> port = parse_port(trim_ascii_whitespace(settings.port));
  // Reached with an empty or malformed port field: host "p:3128" and field "" give 3128.
  if (!port) port = port_from_host;
  if (!port || *port == 0 || host.empty()) return std::nullopt;
  return ProxyEndpoint{std::string(host), *port};
}

bool proxy_in_use(const ProxySettings& settings) {
  return settings.enabled && parse_proxy_endpoint(settings).has_value();
}

std::optional<HttpClientProxy> http_client_proxy(const ProxySettings& settings) {
  if (!settings.enabled) return std::nullopt;
  auto endpoint = parse_proxy_endpoint(settings);
  if (!endpoint) return std::nullopt;
  std::string url = endpoint_url(*endpoint);
  // Parsed just to learn whether libcurl accepts the address; the text built above is what gets
  // stored.
  UrlHandle parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    dev_warn("[network]", std::string("代理地址无效，按直连处理: ") + curl_url_strerror(rc));
    return std::nullopt;
  }
  HttpClientProxy proxy;
  proxy.url = std::move(url);
  // Without a user name the password is dropped and username stays unset, which later makes
  // apply_http_client_proxy clear both options.
  if (!settings.username.empty()) {
    proxy.username = settings.username;
    proxy.password = settings.password;
  }
  proxy.no_proxy = kHttpClientNoProxy;
  return proxy;
}

std::optional<std::string> updater_proxy(const ProxySettings& settings) {
  if (!settings.enabled) return std::nullopt;
  auto endpoint = parse_proxy_endpoint(settings);
  if (!endpoint) return std::nullopt;
  UrlHandle parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, endpoint_url(*endpoint).c_str(), 0); rc != CURLUE_OK) {
    dev_warn("[network]", std::string("更新器代理地址无效，按直连处理: ") + curl_url_strerror(rc));
    return std::nullopt;
  }
  // Credentials go into the URL's user information, percent-encoded; a
  // password without a user name is not used.
  if (!settings.username.empty()) {
    // Encoding keeps reserved characters from splitting the URL: the user "a@b" is written as
    // "a%40b", so its "@" does not end the user information.
    curl_url_set(parsed.get(), CURLUPART_USER, settings.username.c_str(), CURLU_URLENCODE);
    if (!settings.password.empty())
      curl_url_set(parsed.get(), CURLUPART_PASSWORD, settings.password.c_str(), CURLU_URLENCODE);
  }
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  // Copied first, because libcurl allocated the text and it must go back through curl_free.
  std::string result(text);
  curl_free(text);
  return result;
}

// Both branches write the proxy, the exceptions, the user name and the password, so a handle that
// served another request keeps none of its old values. libcurl copies these strings, so proxy need
// not outlive the call.
void apply_http_client_proxy(CURL* easy, const std::optional<HttpClientProxy>& proxy) {
  // Limits the first request and any redirect libcurl follows to these two schemes, which rules
  // out file URLs among others.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  apply_simulated_services(easy);
  if (!proxy) {
    // An empty proxy is libcurl's "no proxy, whatever the environment says".
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // Set explicitly so that no_proxy from the environment never widens it.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
  if (proxy->username) {
    // With Basic as the single method, libcurl sends the credentials at once and does not wait for
    // the proxy to ask.
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->username->c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
  }
}

}  // namespace qirvo
