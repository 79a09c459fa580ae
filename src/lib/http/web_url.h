#pragma once
// http and https URLs parsed and serialised by the WHATWG URL standard, the
// way the pages' own `URL` reads them: tabs and newlines dropped, backslashes
// as slashes, hosts through IDNA (ICU's UTS #46), IPv4 number forms
// (0x7f.1, 2130706433) as dotted addresses, IPv6 compressed, and every part
// percent-encoded with its own set. The relay and the forwarder read every
// target and every redirect through this one parser. Other schemes are
// refused: nothing here fetches them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirvo {

struct WebUrl {
  std::string scheme;                   // "http" or "https"
  std::string username, password;       // percent-encoded
  std::string host;                     // ASCII domain, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::vector<std::string> path;        // segments, percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialisation (`href`); without the fragment for a request line.
  std::string href(bool with_fragment = true) const;
  std::uint16_t effective_port() const;
};

// Parses `input` (UTF-8; ill-formed bytes read as U+FFFD), against `base`
// when given. nullopt for a failure of the standard's parser and for any
// scheme other than http and https.
std::optional<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

}  // namespace qirvo
