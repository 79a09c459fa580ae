// The account commands over a cookie store and login window of the test's
// own (the UI thread is the test's thread, which runs the queued UI jobs
// while it waits for an answer).
#include <gtest/gtest.h>

#include <set>

#include "commands/netease.h"
#include "display/account_web.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

// The tests compare whole answers with this text, so a new wording in the commands has to be made
// here as well.
constexpr const char* kNotConfigured = "此构建未配置网易云账号服务";

// A cookie store and login window that answer inside the call itself. Tests script it through the
// plain fields (jar, read_error, answer_reads, on_read, failing_deletes) and then look at what it
// recorded. The two handlers set on it lead back into the code under test: one reports a changed
// jar, the other a window that has gone.
class FakeAccountWeb : public AccountWeb {
 public:
  // The order matters: the read is counted first, so on_read gets 1 for the first read and an
  // unanswered read still counts. The hook runs before the jar is handed over, so cookies it sets
  // are already in the answer to this same read.
  void read_cookies(const std::string& url, CookiesDone done) override {
    read_urls.push_back(url);
    ++reads;
    if (on_read) on_read(reads);
    if (!answer_reads) return;  // a store that never answers
    if (read_error) return done({}, *read_error);
    done(jar, std::nullopt);
  }
  // The deletion is recorded before the refusal is decided, so refused cookies are in the list
  // too. The jar itself stays as it was and the changed handler does not run.
  void delete_cookie(const StoredCookie& cookie, Done done) override {
    deleted.push_back(cookie.name + "@" + cookie.domain + cookie.path);
    if (failing_deletes.count(cookie.name)) return done("refused");
    done(std::nullopt);
  }
  void set_cookies_changed_handler(std::function<void()> handler) override { changed = std::move(handler); }
  // The jar changes (a page set a cookie, a deletion).
  void change_jar(std::vector<StoredCookie> cookies) {
    // The jar is replaced before the handler runs, so a handler that reads at once gets the new
    // cookies. Tests that assign jar directly skip the handler, and the code under test then hears
    // of no change.
    jar = std::move(cookies);
    if (changed) changed();
  }
  bool login_window_open() const override { return open; }
  void present_login_window() override { ++presents; }
  std::optional<std::string> open_login_window(const LoginWindowRequest& request) override {
    // A copy is kept so that a test can call the request's allow judge later. It stays after the
    // window has gone, until the next open replaces it.
    opened = request;
    ++opens;
    open = true;
    return std::nullopt;
  }
  void close_login_window() override {
    // Counts only closes asked for by the code under test; the rest is shared with user_closes, so
    // the closed handler runs either way.
    ++closes;
    user_closes();
  }
  void set_login_window_closed_handler(std::function<void()> handler) override { closed = std::move(handler); }
  // The window goes, whoever closed it.
  void user_closes() {
    // Cleared before the handler runs, so a handler that asks login_window_open gets false.
    open = false;
    if (closed) closed();
  }

  std::vector<StoredCookie> jar;
  std::optional<std::string> read_error;
  bool answer_reads = true;
  int reads = 0;
  std::vector<std::string> read_urls;
  std::function<void(int)> on_read;
  std::vector<std::string> deleted;
  std::set<std::string> failing_deletes;
  std::optional<LoginWindowRequest> opened;
  int opens = 0, presents = 0, closes = 0;
  bool open = false;
  std::function<void()> closed;
  std::function<void()> changed;
};

// The test app with the fake account web in it, and a main window that a test can take away.
class AccountApp : public testing::TestApp {
 public:
  Window* window(std::string_view label) override {
    // Only the main window can go missing; other labels still reach TestApp.
    if (label == "main" && !main_present) return nullptr;
    return TestApp::window(label);
  }
  AccountWeb* account_web() override { return &web; }
  FakeAccountWeb web;
  bool main_present = true;
};

// Values the configuration check accepts as long as the origin is good: a key and a vector of 16
// characters each and a modulus of 256 hex digits. The login domains are one string, separated by
// a comma.
Json service_values(const std::string& origin) {
  return {{"netease.origin", origin},
          {"netease.loginDomains", "example.test,sso.example.org"},
          {"netease.presetKey", "qirvoTestKey0001"},
          {"netease.iv", "qirvoTestIv00001"},
          {"netease.modulus", std::string(256, 'f')}};
}

class NeteaseCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short timings, so that repeated looks at the cookies and the store that never answers do not
    // slow the tests down.
    register_netease_commands(table_, NeteaseTimings{std::chrono::milliseconds(200), std::chrono::milliseconds(1)});
    // Held in an optional so that a test can end this scope and install other values before its
    // first command.
    seam_.emplace(Json{{"values", service_values("https://music.example.test")}});
    // A 2560 × 1440 monitor at scale 2: 1280 × 720 logical pixels.
    app_.monitor_list = {MonitorInfo{{0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 2}};
  }
  // Runs one command to its end on the test's thread. The text is the JSON result when ok is set
  // and the error message otherwise, which is why many checks compare the text alone.
  testing::Answer run(const std::string& command, const std::string& args = "{}") {
    return app_.dispatch(table_, command, args);
  }

  // Members are destroyed from the last to the first: the simulated services go first, and the
  // temporary home outlives the app and the command table.
  testing::TempHome home_;
  AccountApp app_;
  CommandTable table_;
  std::optional<test::ScopedSimulatedServices> seam_;
};

TEST_F(NeteaseCommandsTest, WithoutUsableConfigurationTheAccountIsOff) {
  seam_.reset();
  seam_.emplace(Json{{"values", service_values("http://music.example.test")}});  // not https
  EXPECT_EQ(run("netease_login_open").text, kNotConfigured);
  EXPECT_EQ(run("netease_request", R"({"method": "GET", "path": "/"})").text, kNotConfigured);
  // Questions about the state do not fail without a configuration: they answer as for a user who
  // is logged out, with no window open.
  EXPECT_EQ(run("netease_session").text, R"({"loggedIn":false,"csrf":"","loginWindowOpen":false})");
  EXPECT_EQ(run("netease_login_wait").text, "false");
  EXPECT_EQ(run("netease_client_config").text, "null");
  EXPECT_EQ(app_.web.opens, 0);
  // With the configuration refused, neither the window nor the cookie store is touched.
  EXPECT_EQ(app_.web.reads, 0);
}

TEST_F(NeteaseCommandsTest, ClientConfigHandsThePageTheOriginAndConstants) {
  const auto answer = run("netease_client_config");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The whole object is compared, so an extra key would fail the test; the login domains, for one,
  // are not handed out.
  EXPECT_EQ(answer.json(), (Json{{"origin", "https://music.example.test"},
                                 {"presetKey", "qirvoTestKey0001"},
                                 {"iv", "qirvoTestIv00001"},
                                 {"modulus", std::string(256, 'f')}}));
}

TEST_F(NeteaseCommandsTest, OpenBuildsOneWindowAndItsJudgeSendsForeignPagesToTheBrowser) {
  EXPECT_EQ(run("netease_login_open").text, "null");
  // The second call finds the window open and brings it forward, which gives one open and one
  // present.
  EXPECT_EQ(run("netease_login_open").text, "null");
  EXPECT_EQ(app_.web.opens, 1);
  EXPECT_EQ(app_.web.presents, 1);
  // This refers into the optional, so after the next open it would show the new request.
  const auto& r = *app_.web.opened;
  EXPECT_EQ(r.url, "https://music.example.test/#/login");
  EXPECT_EQ(r.title, "网易云音乐账号登录");
  EXPECT_EQ(r.size.width, 1000);
  // The height comes from the full monitor: 1440 / 2 = 720, less 64 is 656. The work area would
  // have given 1400 / 2 - 64 = 636. The width, 1280 - 48 = 1232, is capped at 1000.
  EXPECT_EQ(r.size.height, 656);
  EXPECT_EQ(r.min_size.width, 480);
  EXPECT_EQ(r.min_size.height, 420);

  EXPECT_TRUE(r.allow("https://music.example.test/#/login"));
  EXPECT_TRUE(r.allow("https://id.sso.example.org/oauth"));
  EXPECT_TRUE(r.allow("about:blank"));
  // Checked before the refused addresses, since those are what adds calls.
  EXPECT_TRUE(app_.desktop_services.calls.empty());
  EXPECT_FALSE(r.allow("https://elsewhere.example.net/terms"));
  EXPECT_FALSE(r.allow("http://music.example.test/"));
  EXPECT_FALSE(r.allow("javascript:alert(1)"));
  // Three addresses were refused but only two were opened outside: the javascript one is dropped
  // without a call.
  EXPECT_EQ(app_.desktop_services.calls, (std::vector<std::string>{"open_url https://elsewhere.example.net/terms",
                                                                   "open_url http://music.example.test/"}));

  // Without a monitor (or a main window) the window takes its default size.
  app_.web.user_closes();
  app_.monitor_list.clear();
  // The window had to be closed first, or this call would only present the old one and opened
  // would keep its old size.
  EXPECT_EQ(run("netease_login_open").text, "null");
  EXPECT_EQ(app_.web.opened->size.width, 1000);
  EXPECT_EQ(app_.web.opened->size.height, 720);
}

TEST_F(NeteaseCommandsTest, SessionComesFromTheCookies) {
  struct Case {
    std::vector<StoredCookie> jar;
    bool window_open;
    const char* session;
  } cases[] = {
      {{}, false, R"({"loggedIn":false,"csrf":"","loginWindowOpen":false})"},
      {{{"MUSIC_U", "", "", "/"}, {"__csrf", "", "", "/"}},
       true,
       R"({"loggedIn":false,"csrf":"","loginWindowOpen":true})"},
      {{{"__csrf", "", "", "/"}, {"MUSIC_U", "u", "", "/"}, {"__csrf", "c2", "", "/"}, {"__csrf", "c3", "", "/"}},
       false,
       R"({"loggedIn":true,"csrf":"c2","loginWindowOpen":false})"},
  };
  // An empty MUSIC_U does not count as a login. In the last row the first __csrf is empty and
  // skipped, c2 is taken, and c3 comes too late.
  for (const auto& c : cases) {
    app_.web.jar = c.jar;
    app_.web.open = c.window_open;
    EXPECT_EQ(run("netease_session").text, c.session);
  }
  EXPECT_EQ(app_.web.read_urls.back(), "https://music.example.test/");

  app_.web.read_error = "store failed";
  // The store's own error text becomes the command's error, unchanged.
  EXPECT_EQ(run("netease_session").text, "store failed");
  app_.web.read_error.reset();
  app_.main_present = false;
  // The command needs the main window, even though the cookie store could answer.
  EXPECT_EQ(run("netease_session").text, "main window not found");
  app_.main_present = true;
  // A store that never answers: the waiting thread gives up with a text.
  app_.web.answer_reads = false;
  // The read is counted but its callback never runs, so only the command's own time limit ends
  // this call.
  const auto stuck = run("netease_session");
  EXPECT_FALSE(stuck.ok);
  EXPECT_NE(stuck.text.find("did not answer"), std::string::npos) << stuck.text;
}

TEST_F(NeteaseCommandsTest, WaitAnswersOnLoginOrWhenTheWindowGoes) {
  EXPECT_EQ(run("netease_login_wait").text, "false");  // no window

  run("netease_login_open");
  // The login page sets the session cookie at the third look.
  app_.web.jar = {{"MUSIC_U", "", "", "/"}};
  // Reads 1 and 2 find an empty MUSIC_U, which is no login; the hook fills it in just before read
  // 3 is answered.
  app_.web.on_read = [this](int n) {
    if (n == 3) app_.web.jar = {{"MUSIC_U", "u1", "", "/"}};
  };
  EXPECT_EQ(run("netease_login_wait").text, "true");
  // The counter was not reset after the first wait, so 3 also shows that neither that wait nor the
  // open read the store.
  EXPECT_EQ(app_.web.reads, 3);
  EXPECT_TRUE(app_.web.open) << "waiting never closes the window";

  // Two pages waiting at once both hear of the login, from one poll.
  app_.web.jar = {};
  app_.web.reads = 0;
  app_.web.on_read = [this](int n) {
    if (n == 2) app_.web.jar = {{"MUSIC_U", "u2", "", "/"}};
  };
  // Both calls are started before any UI job runs, so they wait at the same time. The window is
  // still open from the first part.
  auto first = test::start_call(table_, app_, "netease_login_wait", Json::object());
  auto second = test::start_call(table_, app_, "netease_login_wait", Json::object(), "lyric");
  // The futures are only looked at, with a zero wait: a blocking get here would hold up the very
  // thread that has to run the queued UI jobs.
  for (int turn = 0; turn < 1000 && (first.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
                                     second.future.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
       ++turn)
    app_.run_ui_jobs();
  EXPECT_EQ(first.get().text, "true");
  EXPECT_EQ(second.get().text, "true");
  // Read 1 finds nothing and read 2 finds u2 for both. Had each wait polled for itself, the one
  // that took read 1 would have needed a third.
  EXPECT_EQ(app_.web.reads, 2);

  // The user closes the window while a wait polls: false, though cookies exist.
  app_.web.on_read = [this](int n) {
    // The window goes in the middle of the fifth read, before that read is answered.
    if (n == 5) app_.web.user_closes();
  };
  app_.web.jar = {};
  app_.web.reads = 0;
  EXPECT_EQ(run("netease_login_wait").text, "false");
  // The close command itself still answers.
  EXPECT_EQ(run("netease_login_close").text, "null");
}

TEST_F(NeteaseCommandsTest, LogoutClosesTheWindowAndDeletesEveryCookie) {
  run("netease_login_open");
  app_.web.jar = {{"MUSIC_U", "u", ".example.test", "/"},
                  {"__csrf", "c", ".example.test", "/"},
                  {"NMTID", "n", "music.example.test", "/weapi"}};
  // One refused deletion must neither stop the ones after it nor make the logout fail.
  app_.web.failing_deletes = {"__csrf"};
  EXPECT_EQ(run("netease_logout").text, "null");
  EXPECT_FALSE(app_.web.open);
  // NMTID follows the refused __csrf, so the loop went on. Each cookie is deleted with its own
  // domain and path.
  EXPECT_EQ(app_.web.deleted, (std::vector<std::string>{"MUSIC_U@.example.test/", "__csrf@.example.test/",
                                                        "NMTID@music.example.test/weapi"}));
  app_.web.read_error = "store failed";
  // Without the list of cookies there is nothing to delete, so a failed read is the command's
  // failure.
  EXPECT_EQ(run("netease_logout").text, "store failed");
}

TEST_F(NeteaseCommandsTest, RequestsCarryTheStoredCookiesToTheOrigin) {
  // The certificate carries the service's name, because the request checks it against the real
  // host and not the loopback address.
  test::TlsFiles tls = test::make_test_ca(home_.root() / "tls", {"music.example.test"});
  // The body repeats the target as it arrived, which shows what became of the path on its way.
  test::FixtureServer server([](test::FixtureExchange& x) { x.respond(404, {}, "nothing at " + x.request().target); },
                             "127.0.0.1", &tls);
  seam_.reset();
  seam_.emplace(Json{{"hosts", {{"music.example.test", server.port()}}},
                     {"ca", tls.ca_cert.string()},
                     {"values", service_values("https://music.example.test")}});
  // The value of the second cookie holds a semicolon, which would split the header, so that pair
  // is left out.
  app_.web.jar = {{"MUSIC_U", "u1", "", "/"}, {"bad", "a;b", "", "/"}, {"__csrf", "c1", "", "/"}};

  const auto answer = run("netease_request", R"({"method": "POST", "path": "/weapi/a/../b", "body": null})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The dot segments are resolved before sending, /weapi/a/../b to /weapi/b, and a 404 is still a
  // successful answer.
  EXPECT_EQ(answer.text, R"({"statusCode":404,"body":"nothing at /weapi/b"})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Cookie"), "MUSIC_U=u1; __csrf=c1");

  // Refused before any cookie is read.
  const int reads = app_.web.reads;
  // Two leading slashes would name another host when resolved against the origin.
  EXPECT_EQ(run("netease_request", R"({"method": "GET", "path": "//evil.example/"})").text, "invalid path");
  EXPECT_EQ(run("netease_request", R"({"method": "GET", "path": "https://evil.example/"})").text, "invalid path");
  EXPECT_EQ(app_.web.reads, reads);
  // Only GET and POST appear as accepted methods here; PUT is refused while the arguments are
  // parsed, so the error names the argument.
  const auto method = run("netease_request", R"({"method": "PUT", "path": "/"})");
  EXPECT_NE(method.text.find("invalid args `method` for command `netease_request`"), std::string::npos) << method.text;
}

// Requests keep the cookies they read until the jar changes or one of them
// expires; a change during a read leaves nothing kept.
TEST_F(NeteaseCommandsTest, RequestsReadTheJarAgainOnlyAfterAChange) {
  test::TlsFiles tls = test::make_test_ca(home_.root() / "tls", {"music.example.test"});
  // The server sends the Cookie header back as the body, so each answer shows which cookies went
  // out.
  test::FixtureServer server([](test::FixtureExchange& x) { x.respond(200, {}, x.request().header("Cookie")); },
                             "127.0.0.1", &tls);
  seam_.reset();
  seam_.emplace(Json{{"hosts", {{"music.example.test", server.port()}}},
                     {"ca", tls.ca_cert.string()},
                     {"values", service_values("https://music.example.test")}});
  // A failed request gives a text with a prefix, so a mismatch prints the reason instead of
  // throwing on a missing body.
  const auto cookie_sent = [this] {
    const auto answer = run("netease_request", R"({"method": "GET", "path": "/"})");
    return answer.ok ? answer.json().at("body").get<std::string>() : "failed: " + answer.text;
  };
  app_.web.jar = {{"MUSIC_U", "u1", "", "/", std::nullopt}};
  EXPECT_EQ(cookie_sent(), "MUSIC_U=u1");
  EXPECT_EQ(cookie_sent(), "MUSIC_U=u1");
  // Two requests, one read: the second used the kept cookies.
  EXPECT_EQ(app_.web.reads, 1);

  app_.web.change_jar({{"MUSIC_U", "u2", "", "/", std::nullopt}});
  EXPECT_EQ(cookie_sent(), "MUSIC_U=u2");
  EXPECT_EQ(app_.web.reads, 2);

  // A change while the read is on its way: the answer is used, not kept.
  app_.web.on_read = [this](int n) {
    // The change is reported inside read 3, before its answer arrives, so that answer may already
    // be out of date.
    if (n == 3) app_.web.change_jar({{"MUSIC_U", "u3", "", "/", std::nullopt}});
  };
  // Drops the kept u2, so that the next request has to make read 3.
  app_.web.change_jar({{"MUSIC_U", "u2b", "", "/", std::nullopt}});
  cookie_sent();
  EXPECT_EQ(cookie_sent(), "MUSIC_U=u3");
  // Read 3 was not kept, so the second request made read 4.
  EXPECT_EQ(app_.web.reads, 4);

  // An expired cookie is never sent from the kept copy.
  app_.web.on_read = nullptr;
  // An expiry of 1 is long past, so a kept copy of this cookie is out of date at once.
  app_.web.change_jar({{"MUSIC_U", "u4", "", "/", std::int64_t{1}}});
  cookie_sent();
  cookie_sent();
  // Both requests read again, 4 + 2 = 6, although the jar did not change between them.
  EXPECT_EQ(app_.web.reads, 6);
}

}  // namespace
}  // namespace qirvo
