#pragma once
// One request of the account's web API: a GET or POST to a path on the
// service's origin, carrying the account's cookies and the headers the
// service's own web pages send. Cookies go to the origin and nowhere else:
// redirects are followed here, hop by hop, and a hop that would leave the
// origin (scheme, host, port) is not taken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/web_url.h"
#include "network/proxy_settings.h"

namespace qirvo::music_service {

enum class ServiceMethod { Get, Post };

struct CookiePair {
  std::string name;
  std::string value;
};

struct ServiceResponse {
  std::uint16_t status = 0;
  std::string body;  // decoded by the answer's charset, UTF-8 when none
};

struct ServiceRequestLimits {
  std::chrono::milliseconds total{8000};  // all hops together
  std::size_t max_body = std::size_t{32} << 20;
  int max_redirects = 10;
};

// A failure: the text reaches the caller as it is. Never holds a cookie.
class ServiceRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kServiceUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The URL of `path` on `origin`: the path must be non-empty, begin with one
// "/" (not "//") and hold no backslash, and what it resolves to must stay
// on the origin. nullopt otherwise ("invalid path").
std::optional<WebUrl> service_url(const std::string& origin, std::string_view path);

// The Cookie header's value: name=value pairs in the given order joined by
// "; ". A pair whose name or value holds a control character or ";" is left
// out (it would break the header or smuggle another cookie in).
std::string cookie_header_value(const std::vector<CookiePair>& cookies);

// Sends the request to `url` (from service_url) and reads the whole answer.
// POST carries the form content type, the origin and `body` (empty when
// none); GET carries no body. Every request carries Referer (origin + "/"),
// the browser user agent and, when `cookie_header` is not empty, Cookie.
// Redirects (301, 302, 303, 307, 308) are followed up to the limit; 301 to
// 303 turn a POST into a bodiless GET. A redirect off the origin or off
// https is not followed: its answer is the result. Throws
// ServiceRequestError for a network, TLS or time-out failure, too many
// redirects, or an answer larger than the limit.
ServiceResponse send_service_request(const std::string& origin, ServiceMethod method, const WebUrl& url,
                                     const std::optional<std::string>& body, const std::string& cookie_header,
                                     const std::optional<HttpClientProxy>& proxy,
                                     const ServiceRequestLimits& limits = {});

}  // namespace qirvo::music_service
