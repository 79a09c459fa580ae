// The web views' network environment: the rewrite of the browser arguments
// and of the proxy-exclusion variables from the proxy settings.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

#include "app/environment.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

struct RewriteCase {
  const char* what;
  std::string old_value;
  std::optional<std::string> proxy;
  std::string expected;
};

TEST(BrowserArgumentsRewrite, Cases) {
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";             // U+00A0
  const RewriteCase cases[] = {
      {"absent, no proxy", "", std::nullopt, "--no-proxy-server"},
      {"absent, proxy", "", "--proxy-server=http://h:1 --proxy-bypass-list=<-loopback>",
       "--proxy-server=http://h:1 --proxy-bypass-list=<-loopback>"},
      {"runs of spaces, old proxy dropped", "   --disable-gpu  --proxy-server=h:1   --lang=zh-CN  ", std::nullopt,
       "--disable-gpu --lang=zh-CN --no-proxy-server"},
      {"prefix match drops", "--no-proxy-serverX --proxy-bypass-list= --keep", std::nullopt,
       "--keep --no-proxy-server"},
      {"case-sensitive", "--Proxy-Server=h:1", std::nullopt, "--Proxy-Server=h:1 --no-proxy-server"},
      {"only dropped tokens", "--no-proxy-server --proxy-server=a:2", "--proxy-server=x:3",
       "--proxy-server=x:3"},
      {"unicode white space splits", "--a" + ideographic + "--b" + nbsp + "--c\t\n--d", std::nullopt,
       "--a --b --c --d --no-proxy-server"},
      {"invalid UTF-8 becomes U+FFFD", "--x=\xFF", std::nullopt, "--x=\xEF\xBF\xBD --no-proxy-server"},
      {"non-ASCII kept", "--lang=中文", std::nullopt, "--lang=中文 --no-proxy-server"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rewrite_browser_arguments(c.old_value, c.proxy), c.expected) << c.what;
}

struct EnvironmentCase {
  const char* what;
  ProxySettings settings;
  bool in_use;
};

TEST(PrepareWebviewEnvironment, FollowsWhetherTheProxyIsInUse) {
  testing::TempHome home;
  const EnvironmentCase cases[] = {
      {"disabled", {"127.0.0.1", "8080", "", "", false}, false},
      {"enabled without host", {"", "8080", "", "", true}, false},
      {"enabled with an unusable port", {"127.0.0.1", "99999", "", "", true}, false},
      {"enabled with host and port", {"127.0.0.1", "8080", "", "", true}, true},
  };
  for (const auto& c : cases) {
    home.set_env("NO_PROXY", "example.com,internal");
    home.set_env("no_proxy", "example.com");
    home.set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", " --disable-gpu --proxy-server=old:1 ");
    prepare_webview_environment(c.settings);
    const char* args = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    ASSERT_NE(args, nullptr) << c.what;
    if (c.in_use) {
      EXPECT_EQ(std::getenv("NO_PROXY"), nullptr) << c.what;
      EXPECT_EQ(std::getenv("no_proxy"), nullptr) << c.what;
      auto expected = webview_proxy_arguments(c.settings);
      ASSERT_TRUE(expected.has_value()) << c.what;
      EXPECT_EQ(std::string(args), "--disable-gpu " + *expected) << c.what;
    } else {
      EXPECT_STREQ(std::getenv("NO_PROXY"), "*") << c.what;
      EXPECT_STREQ(std::getenv("no_proxy"), "*") << c.what;
      EXPECT_STREQ(args, "--disable-gpu --no-proxy-server") << c.what;
    }
  }
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_open_file_limit(), static_cast<std::uint64_t>(before.rlim_max));
  rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace qirvo
