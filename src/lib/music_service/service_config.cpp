#include "music_service/service_config.h"

#include <string_view>

#include "network/simulated_services.h"

// Set by src/CMakeLists.txt from the build's cache settings.
#ifndef QIRVO_NETEASE_ORIGIN
#error "the music service's configuration is a set of build settings (src/CMakeLists.txt)"
#endif

namespace qirvo::music_service {
namespace {

std::vector<std::string> comma_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    auto comma = text.find(',');
    if (auto one = text.substr(0, comma); !one.empty()) items.emplace_back(one);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return items;
}

}  // namespace

const ServiceConfig& build_service_config() {
  static const ServiceConfig config = [] {
    ServiceConfig c;
    c.origin = QIRVO_NETEASE_ORIGIN;
    c.login_domains = comma_list(QIRVO_NETEASE_LOGIN_DOMAINS);
    c.preset_key = QIRVO_NETEASE_PRESET_KEY;
    c.iv = QIRVO_NETEASE_IV;
    c.modulus = QIRVO_NETEASE_MODULUS;
    return c;
  }();
  return config;
}

ServiceConfig service_config() {
  ServiceConfig config = build_service_config();
  if (auto origin = simulated_service_value("netease.origin")) config.origin = *origin;
  if (auto domains = simulated_service_value("netease.loginDomains")) config.login_domains = comma_list(*domains);
  if (auto key = simulated_service_value("netease.presetKey")) config.preset_key = *key;
  if (auto iv = simulated_service_value("netease.iv")) config.iv = *iv;
  if (auto modulus = simulated_service_value("netease.modulus")) config.modulus = *modulus;
  return config;
}

}  // namespace qirvo::music_service
