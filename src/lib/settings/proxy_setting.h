#pragma once
// The user's HTTP proxy as the settings hold it: the five network.proxy.*
// settings of the schema, read as one value. What the network clients make
// of it is lib/network/proxy_settings.h's.
#include <string>

#include "core/json.h"

namespace qirvo {

struct ProxySettings {
  std::string host;
  std::string port;
  std::string username;
  std::string password;  // plain text; never logged
  bool enabled = false;
};

// The proxy members of a settings object.
ProxySettings proxy_settings_from(const Json& config);

}  // namespace qirvo
