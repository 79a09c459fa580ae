#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "network/proxy_settings.h"
#include "settings/app_config_store.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A GET the way every native HTTP client is built: settings, then the
// client's proxy, then the handle.
Fetched fetch(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  apply_http_client_proxy(easy.get(), http_client_proxy(proxy_settings_from(load_app_config())));
  Fetched out;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 10L);
  out.code = curl_easy_perform(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

class ProxyHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::TinyproxyProcess::available()) return;
    proxy = new testing::TinyproxyProcess({"qirvo", "s3cret-pass.1"});
  }
  static void TearDownTestSuite() {
    delete proxy;
    proxy = nullptr;
  }

  void SetUp() override {
    if (!testing::TinyproxyProcess::available())
      FAIL() << "tinyproxy is not installed (scripts/install.sh installs it)";
    ASSERT_NE(proxy, nullptr) << "tinyproxy did not start";
    remote.respond("/song", {200, "OK", {{"Content-Type", "text/plain"}}, "remote"});
    local.respond("/song", {200, "OK", {{"Content-Type", "text/plain"}}, "local"});
    use_proxy("s3cret-pass.1");
  }

  void use_proxy(const std::string& password, bool enabled = true) {
    ASSERT_EQ(patch_app_config(bus, Json{{"network.proxy.enabled", enabled},
                                         {"network.proxy.host", "http://127.0.0.1/"},
                                         {"network.proxy.port", std::to_string(proxy->port())},
                                         {"network.proxy.username", "qirvo"},
                                         {"network.proxy.password", password}}),
              std::nullopt);
  }

  static bool via_proxy(const testing::HttpRequest& request) {
    auto via = request.header("Via");
    return via && via->find("qirvo-test-proxy") != std::string::npos;
  }

  static testing::TinyproxyProcess* proxy;
  testing::TempHome home;
  EventBus bus;
  testing::LoopbackHttpServer remote{"127.0.0.2"};  // not on the bypass list
  testing::LoopbackHttpServer local{"127.0.0.1"};   // on the bypass list
};

testing::TinyproxyProcess* ProxyHttpClientTest::proxy = nullptr;

TEST_F(ProxyHttpClientTest, RemoteTargetGoesThroughTheProxyWithBasicAuth) {
  Fetched got = fetch(remote.url("/song"));
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "remote");
  auto seen = remote.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(via_proxy(seen[0])) << "the target saw the request come through tinyproxy";
  EXPECT_FALSE(seen[0].header("Proxy-Authorization").has_value()) << "credentials stop at the proxy";
  EXPECT_NE(proxy->log().find("127.0.0.2"), std::string::npos);
}

TEST_F(ProxyHttpClientTest, BypassListedTargetGoesDirect) {
  Fetched got = fetch(local.url("/song"));
  ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
  EXPECT_EQ(got.body, "local");
  auto seen = local.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(via_proxy(seen[0]));
  EXPECT_EQ(seen[0].target, "/song") << "origin form: no proxy in between";
}

TEST_F(ProxyHttpClientTest, WrongPasswordIsRefusedByTheProxy) {
  use_proxy("wrong");
  Fetched got = fetch(remote.url("/song"));
  ASSERT_EQ(got.code, CURLE_OK);
  // tinyproxy answers wrong credentials with 401 (none at all with 407).
  EXPECT_TRUE(got.status == 401 || got.status == 407) << got.status;
  EXPECT_NE(got.headers.find("Server: tinyproxy"), std::string::npos) << got.headers;
  EXPECT_TRUE(remote.requests().empty());
}

TEST_F(ProxyHttpClientTest, EnvironmentNeverPicksOrSkipsAProxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    home.set_env(name, "http://127.0.0.1:1");  // nothing listens there
  home.set_env("no_proxy", "127.0.0.2");
  home.set_env("NO_PROXY", "127.0.0.2");

  // With the user's proxy: it is used, the environment's bypass is not.
  Fetched through = fetch(remote.url("/song"));
  ASSERT_EQ(through.code, CURLE_OK) << curl_easy_strerror(through.code);
  ASSERT_EQ(remote.requests().size(), 1u);
  EXPECT_TRUE(via_proxy(remote.requests()[0]));

  // Proxy switched off: direct, although the environment names a proxy.
  use_proxy("s3cret-pass.1", /*enabled=*/false);
  remote.clear_requests();
  Fetched direct = fetch(remote.url("/song"));
  ASSERT_EQ(direct.code, CURLE_OK) << curl_easy_strerror(direct.code);
  EXPECT_EQ(direct.body, "remote");
  ASSERT_EQ(remote.requests().size(), 1u);
  EXPECT_FALSE(via_proxy(remote.requests()[0]));
}

TEST_F(ProxyHttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  use_proxy("s3cret-pass.1", /*enabled=*/false);
  testing::write_file(home.root() / "local.txt", "x");
  EXPECT_EQ(fetch("file://" + (home.root() / "local.txt").string()).code, CURLE_UNSUPPORTED_PROTOCOL);
  remote.respond("/redirect", {302, "Found", {{"Location", "file:///etc/hostname"}}, ""});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  apply_http_client_proxy(easy.get(), std::nullopt);
  std::string sink;
  curl_easy_setopt(easy.get(), CURLOPT_URL, remote.url("/redirect").c_str());
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
}  // namespace qirvo
