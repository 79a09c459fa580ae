#pragma once
// The public-target policy: which addresses a `publicOnly` request may reach.
// Everything that comes from outside this computer asks for it (radio
// streams and directories, source scripts' requests, the song addresses of
// scripts, helpers and the account, the source check's probe), so that none
// of it can steer the host into this computer or the user's own network.
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qirvo::forwarder {

// An IPv4 or IPv6 address in network byte order.
struct IpAddress {
  bool v6 = false;
  unsigned char bytes[16] = {};
};

std::optional<IpAddress> parse_ip_literal(const std::string& text);
std::optional<IpAddress> ip_from_sockaddr(const sockaddr* address);

// False for loopback, private, link-local, shared, documentation-range IPv4,
// multicast and reserved addresses and their IPv6 counterparts. An IPv6
// address that carries an IPv4 address (mapped, translated, compatible, the
// NAT64 well-known prefix, 6to4) is judged by the IPv4 address it carries,
// because that is where the packets end up.
bool is_public_ip(const IpAddress& ip);

// The policy on the address a connection actually goes to: a public address,
// or one the automated tests' simulated services list exactly.
bool connection_allowed(const sockaddr* address);

// True when any of the resolved addresses fails is_public_ip.
bool has_non_public_address(const std::vector<IpAddress>& addresses);

// The address the upstream client must use for the URL's host name.
struct PinnedAddress {
  std::string host;  // as curl matches it (lower case, no brackets)
  int port = 0;
  std::string address;  // numeric text
};

enum class TargetRefusal { Refused };

// No pin (an IP literal), a pin (a name resolved to public addresses only),
// or a refusal.
using TargetCheck = std::variant<std::monostate, PinnedAddress, TargetRefusal>;
TargetCheck check_public_target(const std::string& url);

}  // namespace qirvo::forwarder
