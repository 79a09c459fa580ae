// The account's pure rules: which addresses the login window may show, how
// large it is, which paths a request may take, the configuration check, the
// Cookie header, and the private cookie database file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/known_folders.h"
#include "music_service/login_rules.h"
#include "music_service/service_config.h"
#include "music_service/service_request.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

namespace ms = music_service;

// Includes a name of a single label, so the table can show that localhost is matched like any
// other domain.
const std::vector<std::string> kDomains = {"163.com", "qq.com", "localhost"};

// The host is judged as the URL parser leaves it: lower case, Unicode mapped to ASCII, user
// information split off. It must equal a domain or end with a dot and that domain.
TEST(LoginRules, AllowsHttpsOnTheDomainsAndBelowThemOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://163.com/", true},
      {"https://music.163.com/#/login", true},
      {"https://a.b.qq.com/x", true},
      {"https://localhost:8443/", true},  // any port
      {"https://music.163.com:444/", true},
      {"http://music.163.com/", false},  // not https
      {"ftp://music.163.com/", false},
      {"https://evil163.com/", false},  // ends with the letters, not with ".163.com"
      {"https://163.com.evil.org/", false},
      {"https://music.163.com@evil.org/", false},  // the host is evil.org
      {"https://user@music.163.com/", false},      // user information
      {"https://user:pw@music.163.com/", false},
      {"https://MUSIC.163.COM/", true},   // case
      {"https://music.163.com./", true},  // one trailing dot: the same name
      {"https://music.163.com../", false},
      {"https://xn--fsq.163.com/", true},  // punycode below an allowed domain
      {"https://例.163.com/", true},       // the same, as Unicode
      {"https://163。com/", true},         // ideographic full stop is a dot after mapping
      {"https://１６３.com/", true},       // full-width digits map to ASCII
      {"https://127.0.0.1/", false},
      {"about:blank", false},
      {"not a url", false},
  };
  // The address is printed with a failure, as the loop would otherwise not tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(ms::is_login_url_allowed(c.url, kDomains), c.allowed) << c.url;
}

// Three verdicts: pages on the domains stay in the window, other http and https pages go to the
// browser, and the remaining schemes in the table go nowhere. Here about:blank is allowed although
// is_login_url_allowed refuses it.
TEST(LoginRules, TopLevelNavigationGoesOutsideOrNowhere) {
  using N = ms::LoginNavigation;
  struct Case {
    const char* url;
    N verdict;
  } cases[] = {
      {"about:blank", N::Allow},
      {"https://music.163.com/", N::Allow},
      {"https://elsewhere.org/page", N::OpenOutside},
      {"http://music.163.com/", N::OpenOutside},  // an allowed host over http goes to the browser too
      {"javascript:alert(1)", N::Block},
      {"data:text/html,x", N::Block},
      {"file:///etc/passwd", N::Block},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::judge_login_navigation(c.url, kDomains), c.verdict) << c.url;
}

// The rows fit the monitor less 48 in width and 64 in height, held between 480 × 420 and 1000 ×
// 720. For 800 × 600 that gives 752 × 536; for 400 × 300 it gives 352 × 236, which is raised to
// the minimum.
TEST(LoginRules, WindowSizeFollowsTheMonitor) {
  struct Case {
    std::optional<ms::LogicalSize> monitor;
    ms::LogicalSize size;
  } cases[] = {
      {ms::LogicalSize{1280, 720}, {1000, 656}},
      {ms::LogicalSize{1920, 1080}, {1000, 720}},
      {ms::LogicalSize{800, 600}, {752, 536}},
      {ms::LogicalSize{400, 300}, {480, 420}},  // never below the minimum
      {std::nullopt, {1000, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(ms::login_window_size(c.monitor), c.size);
}

// A path must start with exactly one slash and hold no backslash, which URL parsers read as a
// slash for https. What remains is resolved, and the result is still on the origin.
TEST(ServicePaths, StayOnTheOrigin) {
  const std::string origin = "https://music.163.com";
  struct Case {
    const char* path;
    const char* url;  // nullptr: "invalid path"
  } cases[] = {
      {"/", "https://music.163.com/"},
      {"/weapi/v1/user", "https://music.163.com/weapi/v1/user"},
      {"/weapi/a/../b", "https://music.163.com/weapi/b"},
      {"/a/%2e%2e/b?x=1", "https://music.163.com/b?x=1"},
      {"/../../etc", "https://music.163.com/etc"},
      {"", nullptr},
      {"weapi", nullptr},
      {"//evil.org/x", nullptr},
      {"/\\evil.org", nullptr},
      {"/a\\b", nullptr},
      {"https://evil.org/", nullptr},
      {"/\t/evil.org/", nullptr},  // tabs are dropped: it would read as "//evil.org/"
  };
  // An encoded %2e%2e counts as two dots, so /a/%2e%2e/b becomes /b. Going up past the root stops
  // there: /../../etc becomes /etc.
  for (const auto& c : cases) {
    const auto url = ms::service_url(origin, c.path);
    if (!c.url) {
      EXPECT_FALSE(url) << c.path << " → " << (url ? url->href() : "");
    } else {
      // An ASSERT, because the next line reads through url and must not run without one.
      ASSERT_TRUE(url) << c.path;
      EXPECT_EQ(url->href(), c.url);
    }
  }
}

// Each row spoils one value of a good configuration and names a piece of text the message must
// contain.
TEST(ServiceConfig, RefusesValuesThatCannotServe) {
  const ms::ServiceConfig good{"https://localhost:8443",
                               {"example.com", "localhost"},
                               "qirvoTestKey0001",
                               "qirvoTestIv00001",
                               std::string(256, 'a')};
  // Checked first, so that a problem found below can come only from the row's single change. It
  // also shows that an origin with a port is accepted.
  EXPECT_EQ(ms::service_config_problem(good), std::nullopt);
  // The origin must be written just as a browser would state it: https, lower case, no user, no
  // path and no slash at the end. Key and vector are one size, 16 characters, and the modulus is
  // 256 hex digits, so both 255 digits and a final g fail.
  struct Case {
    std::function<void(ms::ServiceConfig&)> change;
    const char* problem;
  } cases[] = {
      {[](auto& c) { c.origin = ""; }, "origin"},
      {[](auto& c) { c.origin = "http://music.163.com"; }, "origin"},
      {[](auto& c) { c.origin = "https://music.163.com/"; }, "origin"},
      {[](auto& c) { c.origin = "https://music.163.com/x"; }, "origin"},
      {[](auto& c) { c.origin = "https://u@music.163.com"; }, "origin"},
      {[](auto& c) { c.origin = "https://Music.163.com"; }, "origin"},
      {[](auto& c) { c.preset_key = "short"; }, "key"},
      {[](auto& c) { c.iv = "qirvoTestIv00001x"; }, "initialisation vector"},
      {[](auto& c) { c.modulus = std::string(255, 'a'); }, "modulus"},
      {[](auto& c) { c.modulus = std::string(255, 'a') + "g"; }, "modulus"},
      {[](auto& c) { c.login_domains = {}; }, "no login domains"},
      {[](auto& c) {
         // One bad entry refuses the whole list, even after a good one, and the message names that
         // entry.
         c.login_domains = {"example.com", ".qq.com"};
       },
       ".qq.com"},
      {[](auto& c) { c.login_domains = {"QQ.com"}; }, "QQ.com"},
      {[](auto& c) { c.login_domains = {"0.1"}; }, "0.1"},  // would match an address
      {[](auto& c) { c.login_domains = {"-a.com"}; }, "-a.com"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so that changes do not add up.
    ms::ServiceConfig config = good;
    c.change(config);
    const auto problem = ms::service_config_problem(config);
    ASSERT_TRUE(problem) << c.problem;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
}

// The header is built in the order given, which is not sorted: b stays ahead of a.
TEST(ServiceCookies, HeaderKeepsOrderAndSkipsPairsThatWouldBreakIt) {
  EXPECT_EQ(ms::cookie_header_value({}), "");
  // An empty value is kept, with nothing after the equals sign.
  EXPECT_EQ(ms::cookie_header_value({{"b", "2"}, {"a", "1"}, {"MUSIC_U", ""}}), "b=2; a=1; MUSIC_U=");
  // A pair is dropped whole, not cleaned up. The semicolon would start a second cookie, the line
  // break in the name would start a new header, and the tab is a control character.
  EXPECT_EQ(ms::cookie_header_value({{"a", "1"}, {"x", "1; admin=1"}, {"y\r\nHost", "z"}, {"t", "\t"}, {"b", "2"}}),
            "a=1; b=2");
}

// ensure_private_file creates the file if it is missing, sets the modes of the file and its
// directory again on each call, and returns a text only when it refuses.
TEST(PrivateFile, CreatedPrivateAndNarrowedAgainAtEachCheck) {
  testing::TempHome home;
  const auto dir = home.root() / "webview";
  ASSERT_TRUE(known_folders::create_private_dir(dir));
  const auto file = dir / "cookies.sqlite";
  auto mode = [](const std::filesystem::path& p) {
    // Zeroed first, so if lstat fails the mode reads as 0 and the checks fail. lstat looks at a
    // link itself, and the mask drops the file type bits.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  ASSERT_EQ(known_folders::ensure_private_file(file), std::nullopt);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(dir), 0700u);
  testing::write_file(file, "kept");
  ::chmod(file.c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  // The second call finds an existing file with both modes widened, and must narrow them without
  // emptying the file.
  ASSERT_EQ(known_folders::ensure_private_file(file), std::nullopt);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(testing::read_file(file), "kept");

  // A link in its place is refused and left alone.
  const auto other = home.root() / "other";
  testing::write_file(other, "x");
  // The file has to go first, as create_symlink fails when the name is taken.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(other, file);
  EXPECT_TRUE(known_folders::ensure_private_file(file));
  // The link must still be there: the refusal neither replaces it with a file nor removes it.
  EXPECT_TRUE(std::filesystem::is_symlink(file));
}

}  // namespace
}  // namespace qirvo
