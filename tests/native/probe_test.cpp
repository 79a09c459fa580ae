#include <gtest/gtest.h>

#include <thread>

#include "commands/http_proxy.h"
#include "http/http_relay.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using test::FixtureExchange;
using test::FixtureServer;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { register_http_proxy_commands(table_); }
  test::Answer probe(Json args) { return test::call(table_, app_, "probe_media_url", std::move(args)); }

  testing::TempHome home_;
  testing::TestApp app_;
  CommandTable table_;
};

TEST_F(ProbeTest, StatusAndContentTypeFromTheHeadOnly) {
  FixtureServer server([](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/song") {
      // A server that ignores Range and sends a large body slowly: the probe
      // must answer from the head and leave.
      ex.write_head(200, {{"Content-Type", "audio/mpeg"}, {"Content-Length", "50000000"}});
      ex.write_slowly(std::string(64 * 1024, 'a'), 4096, 200ms);
      return;
    }
    if (t == "/none") return ex.respond(206, {}, "x");
    if (t == "/latin") return ex.respond(200, {{"Content-Type", "audio/x-caf\xE9"}}, "x");
    if (t == "/forbidden") return ex.respond(403, {{"Content-Type", "text/html"}}, "no");
    if (t.rfind("/hop/", 0) == 0) {
      int n = std::stoi(t.substr(5));
      if (n > 0) return ex.respond(302, {{"Location", "/hop/" + std::to_string(n - 1)}}, "");
      return ex.respond(206, {{"Content-Type", "audio/flac"}}, "fLaC");
    }
    ex.respond(404, {}, "");
  });
  auto song = probe({{"url", server.url("/song")}, {"headers", {{"Range", "bytes=5-"}, {"Referer", "https://r/"}}}});
  ASSERT_TRUE(song.ok) << song.text;
  EXPECT_EQ(song.text, R"({"statusCode":200,"contentType":"audio/mpeg"})");
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("range"), "bytes=0-2047");
  EXPECT_EQ(seen.header("referer"), "https://r/");
  EXPECT_TRUE(server.wait_closed_by_client(1, 2s));

  EXPECT_EQ(probe({{"url", server.url("/none")}}).text, R"({"statusCode":206,"contentType":""})");
  EXPECT_EQ(probe({{"url", server.url("/latin")}}).json()["contentType"], "");
  EXPECT_EQ(probe({{"url", server.url("/forbidden")}}).json()["statusCode"], 403);
  EXPECT_EQ(probe({{"url", server.url("/hop/5")}}).json()["contentType"], "audio/flac");
  EXPECT_EQ(probe({{"url", server.url("/hop/6")}}).text, "redirect");
}

TEST_F(ProbeTest, RefusalsAndTimeouts) {
  FixtureServer silent([](FixtureExchange& ex) {
    while (!ex.client_closed() && !ex.stopping()) std::this_thread::sleep_for(5ms);
  });
  const size_t before = silent.requests().size();
  EXPECT_EQ(probe({{"url", "ftp://127.0.0.1/a.mp3"}}).text, "invalid-url");
  EXPECT_EQ(silent.requests().size(), before);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe({{"url", silent.url("/")}, {"timeout", 300u}}).text, "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (auto [given, used] : {std::pair<std::uint64_t, long>{0, 12000}, {20000, 12000}, {500, 500}, {11999, 11999}})
    EXPECT_EQ(http::probe_timeout_ms(given), used) << given;
  EXPECT_EQ(http::probe_timeout_ms(std::nullopt), 12000);
  // Argument errors come from the dispatcher's argument kinds.
  EXPECT_FALSE(probe({{"url", silent.url("/")}, {"timeout", -1}}).ok);
  EXPECT_FALSE(probe({{"url", silent.url("/")}, {"headers", {{"a", 1}}}}).ok);
}

}  // namespace
}  // namespace qirvo
