// The process environment set up at start: the proxy-exclusion variables
// from the proxy settings and the open-file limit.
#include "startup/environment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

#include "support/temp_home.h"

namespace qirvo {
namespace {

// Checks two start-up steps by what they change in the running process: the two proxy-exclusion
// variables and the soft RLIMIT_NOFILE value. Both are process-wide, so each proxy case first sets
// the variables afresh, and the limit test puts the former limits back at its end.
struct EnvironmentCase {
  const char* what;
  ProxySettings settings;
  bool in_use;
};

TEST(PrepareWebviewEnvironment, FollowsWhetherTheProxyIsInUse) {
  testing::TempHome home;
  // The enabled flag alone is not enough: 99999 lies above 65535, the highest TCP port, so that
  // case counts as not in use.
  const EnvironmentCase cases[] = {
      {"disabled", {"127.0.0.1", "8080", "", "", false}, false},
      {"enabled without host", {"", "8080", "", "", true}, false},
      {"enabled with an unusable port", {"127.0.0.1", "99999", "", "", true}, false},
      {"enabled with host and port", {"127.0.0.1", "8080", "", "", true}, true},
  };
  for (const auto& c : cases) {
    // Starting from real values makes a removal visible; an unset variable would pass the null
    // check by itself.
    home.set_env("NO_PROXY", "example.com,internal");
    home.set_env("no_proxy", "example.com");
    prepare_webview_environment(c.settings);
    if (c.in_use) {
      EXPECT_EQ(std::getenv("NO_PROXY"), nullptr) << c.what;
      EXPECT_EQ(std::getenv("no_proxy"), nullptr) << c.what;
    } else {
      EXPECT_STREQ(std::getenv("NO_PROXY"), "*") << c.what;
      EXPECT_STREQ(std::getenv("no_proxy"), "*") << c.what;
    }
  }
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = before;
  // Only the soft limit is lowered, as an unprivileged process could not raise a lowered hard
  // limit again.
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
