#include "network/proxy_settings.h"

#include <gtest/gtest.h>

#include "core/event_bus.h"
#include "settings/app_config_store.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

ProxySettings on(std::string host, std::string port) {
  ProxySettings s;
  s.host = std::move(host);
  s.port = std::move(port);
  s.enabled = true;
  return s;
}

TEST(ProxySettingsTest, EndpointParsing) {
  struct Case {
    const char* host;
    const char* port;
    const char* expected_host;  // nullptr: none
    std::uint16_t expected_port;
  };
  const Case cases[] = {
      {"10.0.0.2:3128", "", "10.0.0.2", 3128},
      {"10.0.0.2:3128", "8080", "10.0.0.2", 8080},  // the port field wins
      {"10.0.0.2:abc", "8080", "10.0.0.2", 8080},
      {"10.0.0.2:abc", "", nullptr, 0},
      {"socks5://proxy.lan//", "1080", "proxy.lan", 1080},
      {"  http://proxy.lan:3128/  ", " ", "proxy.lan", 3128},
      {"10.0.0.2:3128/x", "", nullptr, 0},
      {"10.0.0.2:3128/x", "9000", "10.0.0.2", 9000},
      {"[::1]", "3128", "[::1]", 3128},
      {"::1", "3128", "::1", 3128},  // the host stays whole; the client refuses it later
      {"10.0.0.2:3128", "0", nullptr, 0},
      {"10.0.0.2", "65536", nullptr, 0},
      {"10.0.0.2", "-1", nullptr, 0},
      {"10.0.0.2", "", nullptr, 0},
      {"10.0.0.2", "+8080", "10.0.0.2", 8080},
      {"10.0.0.2", "++8080", nullptr, 0},
      {"10.0.0.2", "8080.0", nullptr, 0},
      {"10.0.0.2", "65535", "10.0.0.2", 65535},
      {"", "8080", nullptr, 0},
      {"   ", "8080", nullptr, 0},
      {":8080", "", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto endpoint = parse_proxy_endpoint(on(c.host, c.port));
    SCOPED_TRACE(std::string("host '") + c.host + "' port '" + c.port + "'");
    if (!c.expected_host) {
      EXPECT_FALSE(endpoint.has_value());
      continue;
    }
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->host, c.expected_host);
    EXPECT_EQ(endpoint->port, c.expected_port);
  }
}

TEST(ProxySettingsTest, LoadReadsTypesAsStored) {
  testing::TempHome home;
  EventBus bus;
  EXPECT_FALSE(proxy_settings_from(load_app_config()).enabled);

  struct Case {
    Json stored;
    std::string port;
    bool enabled;
  };
  const Case cases[] = {
      {{{"network.proxy.port", 8080}, {"network.proxy.enabled", true}}, "8080", true},
      {{{"network.proxy.port", 8080.0}, {"network.proxy.enabled", "true"}}, "8080.0", false},
      {{{"network.proxy.port", true}, {"network.proxy.enabled", 1}}, "", false},
      {{{"network.proxy.port", " 3128 "}, {"network.proxy.enabled", false}}, " 3128 ", false},
  };
  for (const auto& c : cases) {
    reset_app_config(bus);
    ASSERT_EQ(patch_app_config(bus, c.stored), std::nullopt);
    ProxySettings settings = proxy_settings_from(load_app_config());
    EXPECT_EQ(settings.port, c.port) << c.stored;
    EXPECT_EQ(settings.enabled, c.enabled) << c.stored;
  }

  ASSERT_EQ(
      patch_app_config(
          bus, Json{{"network.proxy.host", " h "}, {"network.proxy.username", "u"}, {"network.proxy.password", "p w"}}),
      std::nullopt);
  ProxySettings settings = proxy_settings_from(load_app_config());
  EXPECT_EQ(settings.host, " h ") << "texts are not trimmed";
  EXPECT_EQ(settings.username, "u");
  EXPECT_EQ(settings.password, "p w") << "the sealed password reaches the proxy as plain text";

  testing::write_file(home.app_dir() / "app-config.json", "[1]");
  EXPECT_EQ(proxy_settings_from(load_app_config()).port, "");
}

TEST(ProxySettingsTest, ThreeFormsOfOneProxy) {
  ProxySettings s = on("10.0.0.2", "3128");
  s.username = "user";
  s.password = "p@ss:/word";

  auto client = http_client_proxy(s);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->url, "http://10.0.0.2:3128");
  EXPECT_EQ(client->username, "user");
  EXPECT_EQ(client->password, "p@ss:/word");
  EXPECT_EQ(client->no_proxy, "localhost,127.0.0.1,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16");

  EXPECT_EQ(updater_proxy(s), "http://user:p%40ss%3a%2fword@10.0.0.2:3128/");
  EXPECT_TRUE(proxy_in_use(s));

  // User name without a password: empty Basic password, URL without one.
  s.password = "";
  EXPECT_EQ(http_client_proxy(s)->password, "");
  EXPECT_EQ(http_client_proxy(s)->username, "user");
  EXPECT_EQ(updater_proxy(s), "http://user@10.0.0.2:3128/");

  // Password without a user name reaches neither.
  s.username = "";
  s.password = "secret";
  EXPECT_FALSE(http_client_proxy(s)->username.has_value());
  EXPECT_EQ(updater_proxy(s), "http://10.0.0.2:3128/");

  // Switched off, or no usable endpoint: no proxy in any form.
  for (ProxySettings off : {on("10.0.0.2", "0"), on("", "3128"), [] {
                              ProxySettings d = on("10.0.0.2", "3128");
                              d.enabled = false;
                              return d;
                            }()}) {
    EXPECT_FALSE(http_client_proxy(off).has_value());
    EXPECT_FALSE(updater_proxy(off).has_value());
    EXPECT_FALSE(proxy_in_use(off));
  }
}

TEST(ProxySettingsTest, HostsThatCannotStandInAUrlGoDirect) {
  EXPECT_EQ(http_client_proxy(on("[::1]", "3128"))->url, "http://[::1]:3128");
  for (const char* host : {"::1", "bad host"}) {
    ProxySettings s = on(host, "3128");
    EXPECT_TRUE(parse_proxy_endpoint(s).has_value()) << host;
    EXPECT_FALSE(http_client_proxy(s).has_value()) << host;
    EXPECT_FALSE(updater_proxy(s).has_value()) << host;
  }
}

}  // namespace
}  // namespace qirvo
