#include "settings/proxy_setting.h"

#include <string_view>

#include "settings_schema.h"

namespace qirvo {
namespace {

// A text member as stored; numbers give their JSON form (8080, or 8080.0 for
// one stored with a fraction, which no port parse accepts); anything else "".
std::string text_member(const Json& config, std::string_view key) {
  const Json& member = settings::setting_member(config, key);
  if (member.is_string()) return member.get<std::string>();
  if (member.is_number()) return member.dump();
  return {};
}

}  // namespace

ProxySettings proxy_settings_from(const Json& config) {
  ProxySettings proxy;
  proxy.host = text_member(config, settings::kNetworkProxyHost.key);
  proxy.port = text_member(config, settings::kNetworkProxyPort.key);
  proxy.username = text_member(config, settings::kNetworkProxyUsername.key);
  proxy.password = text_member(config, settings::kNetworkProxyPassword.key);
  proxy.enabled = settings::setting_value_in(config, settings::kNetworkProxyEnabled);
  return proxy;
}

}  // namespace qirvo
