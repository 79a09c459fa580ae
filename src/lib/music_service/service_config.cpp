/*
 * Collects the account's settings and decides whether they can be used. The build's values are
 * read once and kept; service_config copies them on each call and lays the simulated values over
 * the copy. usable_service_config hands that copy out when service_config_problem has nothing to
 * report.
 */
#include "music_service/service_config.h"

#include <string_view>

#include "core/text_bytes.h"
#include "http/web_url.h"
#include "network/simulated_services.h"

// Set by src/CMakeLists.txt from the build's cache settings.
#ifndef QIRVO_NETEASE_ORIGIN
#error "the music service's configuration is a set of build settings (src/CMakeLists.txt)"
#endif

namespace qirvo::music_service {
namespace {

// Bytes above 0x7E fail whether char is signed or not: signed ones are negative and fall to the
// first test, unsigned ones to the second.
bool printable_ascii(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool hex_digits(std::string_view text) {
  for (char c : text)
    if (hex_digit_value(c) < 0) return false;
  return true;
}

bool well_formed_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  std::string_view last;
  while (true) {
    const auto dot = domain.find('.');
    // Without a further dot this takes the rest of the text as the last label. "a.com." leaves an
    // empty last label and is refused.
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    last = label;
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  // A numeric last label would let a domain match an IPv4 address.
  for (char c : last)
    if (c < '0' || c > '9') return true;
  return false;
}

}  // namespace

std::optional<std::string> service_config_problem(const ServiceConfig& config) {
  const auto origin = parse_web_url(config.origin);
  // Comparing href() with the origin plus "/" accepts one spelling: a path, a trailing slash or an
  // upper-case host fails. Requests later append "/" to this same text for the Referer and send it
  // unchanged as Origin.
  if (!origin || origin->scheme != "https" || !origin->username.empty() || !origin->password.empty() || origin->query ||
      origin->fragment || origin->href() != config.origin + "/")
    return "the service origin is not an https origin without a path";
  if (config.preset_key.size() != 16 || !printable_ascii(config.preset_key))
    return "the request key is not 16 characters";
  if (config.iv.size() != 16 || !printable_ascii(config.iv)) return "the initialisation vector is not 16 characters";
  if (config.modulus.size() != 256 || !hex_digits(config.modulus)) return "the modulus is not 256 hexadecimal digits";
  if (config.login_domains.empty()) return "no login domains";
  for (const auto& domain : config.login_domains)
    if (!well_formed_domain(domain)) return "the login domain \"" + domain + "\" is not a domain name";
  return std::nullopt;
}

std::optional<ServiceConfig> usable_service_config() {
  ServiceConfig config = service_config();
  if (service_config_problem(config)) return std::nullopt;
  return config;
}

const ServiceConfig& build_service_config() {
  // Initialised at the first call, which the language makes thread-safe; the returned reference
  // stays valid from then on.
  static const ServiceConfig config = [] {
    ServiceConfig c;
    c.origin = QIRVO_NETEASE_ORIGIN;
    c.login_domains = split_nonempty(QIRVO_NETEASE_LOGIN_DOMAINS, ',');
    c.preset_key = QIRVO_NETEASE_PRESET_KEY;
    c.iv = QIRVO_NETEASE_IV;
    c.modulus = QIRVO_NETEASE_MODULUS;
    return c;
  }();
  return config;
}

ServiceConfig service_config() {
  // A copy, so the overrides below never reach the shared static.
  ServiceConfig config = build_service_config();
  if (auto origin = simulated_service_value("netease.origin")) config.origin = *origin;
  // A simulated list replaces the built one as a whole; the two are not merged.
  if (auto domains = simulated_service_value("netease.loginDomains"))
    config.login_domains = split_nonempty(*domains, ',');
  if (auto key = simulated_service_value("netease.presetKey")) config.preset_key = *key;
  if (auto iv = simulated_service_value("netease.iv")) config.iv = *iv;
  if (auto modulus = simulated_service_value("netease.modulus")) config.modulus = *modulus;
  return config;
}

}  // namespace qirvo::music_service
