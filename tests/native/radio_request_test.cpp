// The radio's directory command: which URLs it fetches, what it sends, and
// how it answers each kind of response, against a TLS fixture reached by name
// through the simulated services.
#include "radio/radio_request.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/radio.h"
#include "radio/radio_url.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using test::FixtureExchange;
using test::FixtureServer;

constexpr const char* kUuid = "9617a958-0601-11e8-ae97-52543be04c81";

TEST(RadioUrlAllowed, Table) {
  const std::string music = "music.example";
  const std::string dir = "https://de1.api.radio-browser.info";
  const std::pair<std::string, const char*> cases[] = {
      // allowed, with the serialisation that is sent
      {dir + "/json/servers", "https://de1.api.radio-browser.info/json/servers"},
      {dir + "/json/countries?hidebroken=true", "https://de1.api.radio-browser.info/json/countries?hidebroken=true"},
      {dir + "/json/languages", "https://de1.api.radio-browser.info/json/languages"},
      {dir + "/json/stations/search?name=a b&limit=5",
       "https://de1.api.radio-browser.info/json/stations/search?name=a%20b&limit=5"},
      {dir + "/json/stations/byuuid/" + kUuid, nullptr},
      {"HTTPS://All-1.API.Radio-Browser.INFO:443/json/./servers", "https://all-1.api.radio-browser.info/json/servers"},
      {"https://music.example/api/voice/broadcast/channel/list?limit=20&cursor=x",
       "https://music.example/api/voice/broadcast/channel/list?limit=20&cursor=x"},
      {"https://music.example/api/voice/broadcast/channel/currentinfo?id=1", nullptr},
      // refused
      {dir + "/json/stations/byuuid/" + std::string(kUuid).substr(1), "-"},
      {dir + "/json/stations/byuuid/" + kUuid + "0", "-"},
      {dir + "/json/stations/byuuid/9617a958-0601x11e8-ae97-52543be04c81", "-"},
      {dir + "/json/stations/byuuid/g617a958-0601-11e8-ae97-52543be04c81", "-"},
      {dir + "/json/stations", "-"},
      {dir + "/json/servers/", "-"},
      {"https://a.b.api.radio-browser.info/json/servers", "-"},
      {"https://.api.radio-browser.info/json/servers", "-"},
      {"https://de_1.api.radio-browser.info/json/servers", "-"},
      {"https://de1.api.radio-browser.info./json/servers", "-"},
      {"https://api.radio-browser.info/json/servers", "-"},
      {"https://de1.api.radio-browser.info.evil.example/json/servers", "-"},
      {"https://music.example/api/voice/broadcast/channel/list/", "-"},
      {"https://music.example/json/servers", "-"},
      {"https://other.example/api/voice/broadcast/channel/list", "-"},
      {"http://de1.api.radio-browser.info/json/servers", "-"},
      {"https://de1.api.radio-browser.info:8443/json/servers", "-"},
      {"https://user@de1.api.radio-browser.info/json/servers", "-"},
      {"https://:pw@de1.api.radio-browser.info/json/servers", "-"},
      {dir + "/json/servers#", "-"},
      {dir + "/json/servers#x", "-"},
      {"not a url", "-"},
      {"", "-"},
  };
  for (const auto& [url, sent] : cases) {
    auto allowed = radio::radio_url_allowed(url, music);
    if (sent && std::string(sent) == "-") {
      EXPECT_FALSE(allowed) << url;
    } else {
      ASSERT_TRUE(allowed) << url;
      EXPECT_EQ(allowed->href(false), sent ? sent : url) << url;
    }
  }
  // Without a configured music service no broadcast-channel URL passes.
  EXPECT_FALSE(radio::radio_url_allowed("https://music.example/api/voice/broadcast/channel/list", ""));
}

TEST(RadioUrlAllowed, StationUuidsAndTimeouts) {
  EXPECT_TRUE(radio::is_station_uuid(kUuid));
  EXPECT_TRUE(radio::is_station_uuid("9617A958-0601-11E8-AE97-52543BE04C81"));
  for (const char* bad : {"", "9617a958-0601-11e8-ae97-52543be04c8", "9617a958-0601-11e8-ae97-52543be04c811",
                          "9617a958-060111e8-ae97-52543be04c81-", "9617a9580-601-11e8-ae97-52543be04c81",
                          "9617a958-0601-11e8-ae97-52543be04c8g"})
    EXPECT_FALSE(radio::is_station_uuid(bad)) << bad;

  const std::tuple<std::uint64_t, int, int> clamps[] = {{0, 500, 500},      {499, 500, 500},    {2000, 2000, 2000},
                                                        {5000, 5000, 3000}, {8001, 8000, 3000}, {20000, 8000, 3000}};
  for (auto [given, total, connect] : clamps) {
    auto t = radio::radio_timeouts(given);
    EXPECT_EQ(t.total.count(), total) << given;
    EXPECT_EQ(t.connect.count(), connect) << given;
  }
}

// --- the command against fixtures --------------------------------------------

const std::string kMiB(1024 * 1024, 'x');

std::string quoted(std::size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; }

void directory(FixtureExchange& ex) {
  const std::string& t = ex.request().target;
  const std::string path = t.substr(0, t.find('?'));
  if (path == "/json/servers") {
    return ex.respond(200,
                      {{"Content-Type", "application/json"},
                       {"Cache-Control", "max-age=0"},
                       {"Cache-Control", "no-store"},
                       {"Pragma", "no-cache"},
                       {"Set-Cookie", "a=b"},
                       {"X-Other", "kept? no"}},
                      R"([{"name":"de1.api.radio-browser.info"}])");
  }
  if (path == "/json/countries") {
    // The one Cache-Control value with a byte outside visible ASCII is dropped.
    return ex.respond(200, {{"Cache-Control", "public, max-age=300"}, {"Cache-Control", "x=\xe4\xb8\xad"}},
                      "[\"中国\"]");
  }
  if (path == "/json/languages") return ex.respond(301, {{"Location", "/json/servers"}}, "moved");
  if (path == "/json/stations/search") {
    const std::string q = t.substr(t.find('?') + 1);
    if (q == "case=404") return ex.respond(404, {{"Cache-Control", "no-store"}}, "not here");
    if (q == "case=exact") return ex.respond(200, {}, quoted(kMiB.size()));
    if (q == "case=over") return ex.respond(200, {}, quoted(kMiB.size() + 1));
    if (q == "case=chunked-over") {
      ex.write_head(200, {{"Transfer-Encoding", "chunked"}});
      for (int i = 0; i < 5; ++i)
        if (!ex.write_chunk(std::string(256 * 1024, 'a'))) return;
      ex.end_chunks();
      return;
    }
    if (q == "case=declares-more") {
      // Claims 2 MiB, would send 10 bytes: refused on the head.
      ex.write_head(200, {{"Content-Length", std::to_string(2 * kMiB.size())}});
      ex.write("0123456789");
      return;
    }
    if (q == "case=short") {
      // Claims 100 bytes, sends 40 and closes.
      ex.write_head(200, {{"Content-Length", "100"}});
      ex.write(std::string(40, ' '));
      return;
    }
    if (q == "case=latin1") return ex.respond(200, {{"Content-Type", "application/json; charset=latin1"}}, "\"\xe9\"");
    if (q == "case=stall") {
      ex.write_head(200, {{"Content-Length", "100"}});
      ex.write("[");
      for (int i = 0; i < 200 && !ex.client_closed() && !ex.stopping(); ++i) std::this_thread::sleep_for(50ms);
      return;
    }
  }
  if (path == "/api/voice/broadcast/channel/list") return ex.respond(200, {}, R"({"code":200})");
  ex.respond(500, {}, "unexpected");
}

class RadioRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_radio_commands(table_);
    tls_ = test::make_test_ca(home_.root() / "ca", {"de1.api.radio-browser.info", "music.example"});
    server_.emplace(directory, "127.0.0.1", &tls_);
    seam_.emplace(Json{{"hosts",
                        {{"de1.api.radio-browser.info", server_->port()},
                         {"music.example", server_->port()},
                         {"down.api.radio-browser.info", closed_port()}}},
                       {"ca", tls_.ca_cert.string()},
                       {"values", {{"netease.origin", "https://music.example"}}}});
  }
  void TearDown() override {
    seam_.reset();
    server_.reset();
  }
  static int closed_port() {
    // A port nothing listens on: a fixture that has gone.
    FixtureServer gone([](FixtureExchange&) {});
    return gone.port();
  }
  test::Answer radio(const std::string& url, std::uint64_t timeout = 5000, const std::string& window = "main") {
    return test::call(table_, app_, "radio_request", Json{{"url", url}, {"timeoutMs", timeout}}, window);
  }
  static std::string dir(const std::string& rest) { return "https://de1.api.radio-browser.info" + rest; }

  testing::TempHome home_;
  testing::TestApp app_;
  CommandTable table_;
  test::TlsFiles tls_;
  std::optional<FixtureServer> server_;
  std::optional<test::ScopedSimulatedServices> seam_;
};

TEST_F(RadioRequestTest, AnswersKeepOnlyTheCacheHeadersAndSendNoCookie) {
  auto a = radio(dir("/json/./servers"));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"statusCode":200,"headers":{"cache-control":"max-age=0, no-store","pragma":"no-cache"},)"
                    R"("body":"[{\"name\":\"de1.api.radio-browser.info\"}]"})");

  auto c = radio(dir("/json/countries"));
  ASSERT_TRUE(c.ok) << c.text;
  EXPECT_EQ(c.json()["headers"], (Json{{"cache-control", "public, max-age=300"}}));
  EXPECT_EQ(c.json()["body"], "[\"中国\"]");

  EXPECT_EQ(radio("https://music.example/api/voice/broadcast/channel/list?limit=1").json()["body"], R"({"code":200})");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The parsed URL's serialisation went out, not the text given.
  EXPECT_EQ(requests[0].target, "/json/servers");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.header("user-agent").rfind("QirvoPlayer/", 0), 0u) << r.header("user-agent");
    EXPECT_FALSE(r.has_header("cookie"));
    EXPECT_FALSE(r.has_header("referer"));
  }
}

TEST_F(RadioRequestTest, StatusesSizesAndBrokenBodies) {
  const Json empty_301 = Json{{"statusCode", 301}, {"headers", Json::object()}, {"body", ""}};
  EXPECT_EQ(radio(dir("/json/languages")).json(), empty_301) << "a redirect is answered, not followed";
  EXPECT_EQ(radio(dir("/json/stations/search?case=404")).json(),
            (Json{{"statusCode", 404}, {"headers", Json::object()}, {"body", ""}}));

  auto exact = radio(dir("/json/stations/search?case=exact"));
  ASSERT_TRUE(exact.ok) << exact.text.substr(0, 100);
  EXPECT_EQ(exact.json()["body"].get<std::string>().size(), kMiB.size());

  const std::pair<const char*, const char*> failures[] = {
      {"over", "电台响应超出容量"},  {"chunked-over", "电台响应超出容量"}, {"declares-more", "电台响应超出容量"},
      {"short", "无法读取电台响应"}, {"latin1", "电台响应编码无效"},
  };
  for (auto [which, text] : failures) {
    auto a = radio(dir(std::string("/json/stations/search?case=") + which));
    EXPECT_FALSE(a.ok) << which;
    EXPECT_EQ(a.text, text) << which;
  }
  EXPECT_EQ(radio("https://down.api.radio-browser.info/json/servers").text, "电台接口连接失败");
}

TEST_F(RadioRequestTest, ABodyThatStallsPastTheTimeoutIsAReadFailure) {
  // 1.5 s in all; the head comes at once, the body never ends.
  EXPECT_EQ(radio(dir("/json/stations/search?case=stall"), 1500).text, "无法读取电台响应");
}

TEST_F(RadioRequestTest, OtherWindowsAndOtherUrlsAreRefusedBeforeAnyRequest) {
  for (const char* window : {"lyric", "minimode", ""}) {
    auto a = radio("not even a url", 5000, window);
    EXPECT_EQ(a.text, "电台网络命令仅供主窗口使用") << window;
    EXPECT_EQ(radio(dir("/json/servers"), 5000, window).text, "电台网络命令仅供主窗口使用") << window;
  }
  for (const char* url : {"https://de1.api.radio-browser.info/json/stations/byuuid/x",
                          "https://de1.api.radio-browser.info:443/json/servers#top",
                          "https://music.example/api/voice/broadcast/channel/list/"})
    EXPECT_EQ(radio(url).text, "不支持的电台接口") << url;
  auto negative = test::call(table_, app_, "radio_request", Json{{"url", dir("/json/servers")}, {"timeoutMs", -1}});
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(negative.text.rfind("argument:", 0), 0u) << negative.text;
  EXPECT_TRUE(server_->requests().empty());
}

// A directory address that leads to this computer (by literal, by a name
// that resolves to loopback) never gets a connection: the public-target
// policy judges the address connected to. The directory keeps working.
// (Names resolving into private ranges: the policy's own tables.)
TEST_F(RadioRequestTest, LoopbackTargetsGetNoConnection) {
  FixtureServer hidden(directory, "127.0.0.1", &tls_);
  const std::string port = std::to_string(hidden.port());
  for (const std::string& target :
       {"https://127.0.0.1:" + port + "/json/servers", "https://localhost:" + port + "/json/servers",
        "https://[::ffff:127.0.0.1]:" + port + "/json/servers"}) {
    auto url = parse_web_url(target);
    ASSERT_TRUE(url) << target;
    std::promise<radio::RadioOutcome> answered;
    radio::RadioRequest request{*url, radio::radio_timeouts(5000), std::nullopt, "QirvoPlayer/test"};
    auto failed = radio::start_radio_request(request, [&](radio::RadioOutcome o) { answered.set_value(std::move(o)); });
    ASSERT_FALSE(failed) << target;
    auto outcome = answered.get_future().get();
    auto* failure = std::get_if<radio::RadioFailure>(&outcome);
    ASSERT_TRUE(failure) << target;
    EXPECT_STREQ(failure->text, "电台接口连接失败") << target;
  }
  EXPECT_EQ(hidden.connections(), 0);
  EXPECT_TRUE(radio(dir("/json/servers")).ok);
}

TEST_F(RadioRequestTest, TheSettingsProxyCarriesTheRequest) {
  if (!testing::TinyproxyProcess::available()) FAIL() << "tinyproxy is not installed (scripts/install.sh installs it)";
  testing::TinyproxyProcess proxy({});
  testing::write_file(
      home_.app_dir() / "app-config.json",
      Json{{"network.proxy.enabled", true}, {"network.proxy.host", "127.0.0.1"}, {"network.proxy.port", proxy.port()}}
          .dump());
  auto a = radio(dir("/json/servers"));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

}  // namespace
}  // namespace qirvo
