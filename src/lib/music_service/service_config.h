#pragma once
// The music service's account web API and login page: one configuration place
// for its https origin, the registrable domains its login pages may visit, and
// the constants its web pages encrypt request bodies with. The domestic radio's
// broadcast-channel directory is served by the same origin.
//
// All of them are build settings (src/CMakeLists.txt), empty unless a build is
// configured with them: such a build has the account switched off and offers
// no broadcast channels. No value is guessed.
#include <optional>
#include <string>
#include <vector>

namespace qirvo::music_service {

struct ServiceConfig {
  // "https://host" (no path); empty when not configured.
  std::string origin;
  // Registrable domains of the login pages and their sign-in providers.
  std::vector<std::string> login_domains;
  // The request-body encryption constants of the service's web pages: a key
  // and an initialisation vector of 16 characters each, and the RSA modulus
  // as 256 hexadecimal digits.
  std::string preset_key;
  std::string iv;
  std::string modulus;
};

// The values this program was built with.
const ServiceConfig& build_service_config();

// The values in effect: the build's, except that under automation the
// simulated services' values "netease.origin", "netease.loginDomains"
// (separated by ","), "netease.presetKey", "netease.iv" and "netease.modulus"
// take their places.
ServiceConfig service_config();

// Why `config` cannot serve the account, or nullopt when it can: the origin
// must be an https origin without user, path, query or fragment; the key and
// the initialisation vector 16 printable ASCII characters each; the modulus
// 256 hexadecimal digits; the login domains at least one, each a lower-case
// ASCII domain name (letters, digits, hyphens, dots) whose last label is not
// a number.
std::optional<std::string> service_config_problem(const ServiceConfig& config);

// The values in effect when they can serve the account; nullopt (the
// account is off) when they cannot.
std::optional<ServiceConfig> usable_service_config();

}  // namespace qirvo::music_service
