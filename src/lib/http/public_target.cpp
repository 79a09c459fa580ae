/*
 * Decides whether a URL's host, or an address already being connected to, is on the public
 * internet. check_public_target parses the URL, turns away logins and local names, judges a
 * literal address directly and resolves other names, handing back one address to pin once all of
 * them have passed. connection_allowed applies the same is_public_ip test to a socket address.
 * Simulated services are the exception in both paths. Resolving a name blocks the calling thread.
 */
#include "http/public_target.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/text_bytes.h"
#include "http/web_url.h"
#include "network/simulated_services.h"

namespace qirvo::forwarder {
namespace {

bool ipv4_is_public(const unsigned char* a) {
  const unsigned b0 = a[0], b1 = a[1], b2 = a[2];
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;
  if (b0 == 100 && (b1 & 0xC0) == 64) return false;  // 100.64.0.0/10
  if (b0 == 169 && b1 == 254) return false;
  if (b0 == 172 && (b1 & 0xF0) == 16) return false;  // 172.16.0.0/12
  if (b0 == 192 && b1 == 0 && (b2 == 0 || b2 == 2)) return false;
  if (b0 == 192 && b1 == 168) return false;
  if (b0 == 198 && (b1 & 0xFE) == 18) return false;  // 198.18.0.0/15
  if (b0 == 198 && b1 == 51 && b2 == 100) return false;
  if (b0 == 203 && b1 == 0 && b2 == 113) return false;
  if (b0 >= 224) return false;  // multicast, reserved, broadcast
  return true;
}

bool all_zero(const unsigned char* p, size_t n) {
  return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// The IPv4 address an IPv6 address carries, for the forms whose packets are
// delivered to that IPv4 address.
const unsigned char* embedded_ipv4(const unsigned char* a) {
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const unsigned char translated[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // The returned pointers point into `a` and live only as long as the caller's address.
  if (std::memcmp(a, mapped, 12) == 0) return a + 12;      // ::ffff:a.b.c.d
  if (std::memcmp(a, translated, 12) == 0) return a + 12;  // ::ffff:0:a.b.c.d
  if (std::memcmp(a, nat64, 12) == 0) return a + 12;       // 64:ff9b::a.b.c.d
  // The IPv4 address sits in bytes 2 to 5, directly after the prefix: 2002:0a00:0001:: carries
  // 10.0.0.1.
  if (a[0] == 0x20 && a[1] == 0x02) return a + 2;          // 2002:aabb:ccdd::/48 (6to4)
  // IPv4-compatible ::a.b.c.d (deprecated, but stacks still route it); ::
  // and ::1 are handled by the caller before this.
  if (all_zero(a, 12)) return a + 12;
  return nullptr;
}

}  // namespace

std::optional<IpAddress> parse_ip_literal(const std::string& text) {
  IpAddress ip;
  // Only the plain four-part form passes here. Shorter forms such as "127.1" have already been
  // written out in full by parse_web_url when the host comes from a URL.
  if (inet_pton(AF_INET, text.c_str(), ip.bytes) == 1) return ip;
  std::string t = text;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  // A zone index ("fe80::1%eth0") does not change which range the address is in.
  if (auto pct = t.find('%'); pct != std::string::npos) t.resize(pct);
  if (inet_pton(AF_INET6, t.c_str(), ip.bytes) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// An IPv4 address fills only the first four bytes. A null pointer or another address family gives
// nothing, which the callers treat as a refusal.
std::optional<IpAddress> ip_from_sockaddr(const sockaddr* address) {
  if (!address) return std::nullopt;
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    std::memcpy(ip.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

bool is_public_ip(const IpAddress& ip) {
  if (!ip.v6) return ipv4_is_public(ip.bytes);
  const unsigned char* a = ip.bytes;
  if (all_zero(a, 16)) return false;                        // ::
  if (all_zero(a, 15) && a[15] == 1) return false;          // ::1
  if ((a[0] & 0xFE) == 0xFC) return false;                  // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0x80) == 0x80) return false;  // fe80::/10 and fec0::/10
  if (a[0] == 0xFF) return false;                           // multicast
  if (const unsigned char* v4 = embedded_ipv4(a)) return ipv4_is_public(v4);
  return true;
}

bool connection_allowed(const sockaddr* address) {
  auto ip = ip_from_sockaddr(address);
  if (!ip) return false;
  return is_public_ip(*ip) || simulated_address_allowed(address);
}

// An empty list gives false, so a caller must check for emptiness itself.
bool has_non_public_address(const std::vector<IpAddress>& addresses) {
  return std::any_of(addresses.begin(), addresses.end(), [](const IpAddress& ip) { return !is_public_ip(ip); });
}

namespace {

struct UrlParts {
  std::string scheme, host, port, user, password;
};

std::optional<UrlParts> url_parts(const std::string& text) {
  auto url = parse_web_url(text);
  if (!url) return std::nullopt;
  UrlParts p;
  p.scheme = url->scheme;
  p.host = url->host;
  // Filled in even when the URL names no port: 443 for https, 80 for http.
  p.port = std::to_string(url->effective_port());
  p.user = url->username;
  p.password = url->password;
  return p;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TargetCheck check_public_target(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts || parts->host.empty()) return TargetRefusal::Refused;
  // Credentials in a target are refused: with them the request would carry a
  // login the caller handed to a foreign host.
  if (!parts->user.empty() || !parts->password.empty()) return TargetRefusal::Refused;

  // "localhost." names the same host as "localhost", so trailing dots go before any name is
  // compared. The pin further down keeps the host as parsed.
  std::string host = parts->host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = ascii_lower(host);
  int port = 0;
  try {
    port = std::stoi(parts->port);
  } catch (...) {
    return TargetRefusal::Refused;
  }
  // A simulated service goes to the loopback port the tests chose; the
  // address connected to is judged by connection_allowed.
  if (simulated_target_listed(host, port)) return std::monostate{};
  // The leading dot in each suffix keeps a name like "mylocalhost" from matching.
  if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
      ends_with(host, ".localdomain"))
    return TargetRefusal::Refused;

  if (auto literal = parse_ip_literal(host)) {
    if (!is_public_ip(*literal)) return TargetRefusal::Refused;
    // A literal needs no lookup, so there is nothing to pin.
    return std::monostate{};
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return TargetRefusal::Refused;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  std::vector<IpAddress> addresses;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto ip = ip_from_sockaddr(ai->ai_addr);
    if (!ip) return TargetRefusal::Refused;
    addresses.push_back(*ip);
  }
  if (addresses.empty() || has_non_public_address(addresses)) return TargetRefusal::Refused;
  // Pinning an address judged here means the connection does not depend on a second lookup, which
  // could answer differently.
  const IpAddress* first = &addresses.front();
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(first->v6 ? AF_INET6 : AF_INET, first->bytes, text, sizeof text);
  PinnedAddress pin;
  pin.host = parts->host;  // curl matches the name as written in the URL
  pin.port = port;
  // Brackets keep the colons of an IPv6 address apart from separators around it, as in
  // "[2a00::1]".
  pin.address = first->v6 ? "[" + std::string(text) + "]" : std::string(text);
  return pin;
}

}  // namespace qirvo::forwarder
