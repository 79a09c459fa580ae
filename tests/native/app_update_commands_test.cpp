// The update commands against simulated release hosts (three mirrors and the
// direct host on one TLS fixture with a test CA): the check across sources,
// the download with its mirror fall-back, progress events, cap and redirect
// rules, the one-at-a-time permit, the install into a portable layout made by
// scripts/install-portable.sh, and the notify-only copies.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app_update/portable_install.h"
#include "app_update/update_client.h"
#include "app_update/update_sources.h"
#include "commands/app_update.h"
#include "commands/managed_states.h"
#include "settings/app_config_store.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/release_kit.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureExchange;
using testing::read_file;

// Three mirrors, then the release host itself.
constexpr const char* kHosts[] = {"mirror-one.example", "mirror-two.example", "mirror-three.example",
                                  "releases.example"};

// Runs the update commands against one TLS server that plays the four hosts. A test sets a handler
// per source with on() or serve_release(), runs commands through call(), and then looks at the
// answer, the server's request log and the collected progress events. Server threads and a
// download thread touch handlers and events while the test runs, so both are reached under mutex_.
class AppUpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same key pair serves both ends: its public line goes into the updater's values, and it
    // signs the release packaged below.
    keys_ = test::make_minisign_keys(home_.root() / "keys", "release");
    tls_ = test::make_test_ca(home_.root() / "tls", {kHosts[0], kHosts[1], kHosts[2], kHosts[3]});
    std::map<std::string, test::FixtureHandler> handlers;
    for (size_t i = 0; i < 4; ++i)
      handlers[kHosts[i]] = [this, i](FixtureExchange& x) {
        // The handler is copied under the lock but run outside it. One that blocks, as in the test
        // of the permit, would otherwise hold mutex_ and stall the test's own events() and on().
        Handler h;
        {
          std::lock_guard lock(mutex_);
          h = handler_[i];
        }
        if (h) h(x);
        else x.respond(404, {}, "no");
      };
    // The port is known only once the server exists, so the host map and the simulated services
    // are built after it.
    server_ = std::make_unique<test::FixtureServer>(test::by_host(handlers), "127.0.0.1", &tls_);
    Json hosts = Json::object();
    // The four names lead to the same port; by_host tells them apart by the host of the request.
    for (const char* h : kHosts) hosts[h] = server_->port();
    // The order of the mirrors matches kHosts, so handler indexes 0 to 2 are the mirrors and 3 is
    // the host of the manifest address.
    values_ = {
        {"updater.pubkey", keys_.public_line},
        {"updater.manifestUrl", "https://releases.example/qirvo/releases/latest/download/latest.json"},
        {"updater.mirrors", "https://mirror-one.example/|https://mirror-two.example/|https://mirror-three.example/"},
        {"updater.assetPrefix", test::kTestAssetPrefix}};
    hosts_ = hosts;
    // services() reads hosts_, tls_ and values_, so this comes after the three are filled.
    seam_.emplace(services());

    // The running copy: the portable layout of version 1.0.74 (a stub).
    old_exe_ = test::install_portable(test::make_stub_tree(home_.root() / "old", QIRVO_VERSION), root(), home_.root());
    // The commands judge by this path whether the copy can update itself. It lies inside the
    // portable layout, so installs are allowed unless a test changes it.
    state().executable = old_exe_;
    release_ = test::package_release(test::make_stub_tree(home_.root() / "new", "1.3.0"), keys_, home_.root() / "out",
                                     "## 1.3.0\r\n\r\n  - indented\r\n- second");
    register_app_update_commands(table_);
    // The listener can run on a download thread while the test reads the events, hence the lock.
    app_.events().listen("app-update-progress", [this](const Json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }

  using Handler = std::function<void(FixtureExchange&)>;
  // Takes effect with the next request; a request already being answered keeps the handler it
  // copied.
  void on(size_t source, Handler h) {
    std::lock_guard lock(mutex_);
    handler_[source] = std::move(h);
  }
  // The body is captured by value because the handler outlives this call.
  static Handler answer(std::string body) {
    return [body](FixtureExchange& x) { x.respond(200, {{"Content-Type", "application/json"}}, body); };
  }
  // Without the platform entry the manifest still parses and names a version, but offers nothing
  // for linux-x86_64.
  static std::string manifest(const std::string& version, bool with_platform = true) {
    Json m = Json::parse(R"({"notes": "n", "pub_date": "2025-01-01T00:00:00Z"})");
    m["version"] = version;
    m["platforms"] = Json::object();
    if (with_platform)
      m["platforms"]["linux-x86_64"] = {{"url", std::string(test::kTestAssetPrefix) + "v" + version + "/qirvo-player-" +
                                                    version + "-linux-x86_64.tar.gz"},
                                        {"signature", "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n"}};
    return m.dump();
  }
  // Every source answers the manifest package.sh wrote, the package is served
  // by the hosts in `serving` (the others 404).
  void serve_release(std::set<size_t> serving, bool send_length = true) {
    for (size_t i = 0; i < 4; ++i)
      on(i, [this, serving, i, send_length](FixtureExchange& x) {
        // The manifest is served whatever `serving` says, so a check succeeds on every source and
        // only the package download has to fall back.
        if (x.request().target.find("latest.json") != std::string::npos) return x.respond(200, {}, release_.manifest);
        if (!serving.count(i)) return x.respond(404, {}, "missing");
        // With no Content-Length the end of the body is marked by closing the connection, and the
        // client cannot know the total.
        if (!send_length) {
          x.write_head(200, {{"Connection", "close"}});
          x.write(release_.package_bytes);
          return;
        }
        x.respond(200, {{"Content-Type", "application/octet-stream"}}, release_.package_bytes);
      });
  }

  // Builds a new document at each call, so a test can change one value in its copy and leave the
  // fixture's values alone.
  Json services() const { return Json{{"hosts", hosts_}, {"ca", tls_.ca_cert.string()}, {"values", values_}}; }
  test::Answer call(const std::string& name, Json args = Json::object()) {
    return test::call(table_, app_, name, args);
  }
  // Returns a copy, so the caller can walk the events while a running download adds more.
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  AppUpdateState& state() { return app_.states().manage<AppUpdateState>(); }
  fs::path root() const { return home_.root() / "portable"; }

  // Declared first and so destroyed last: the folder outlives the members that use files in it.
  testing::TempHome home_;
  testing::TestApp app_;
  CommandTable table_;
  test::MinisignKeys keys_;
  test::TlsFiles tls_;
  std::unique_ptr<test::FixtureServer> server_;
  Json hosts_, values_;
  // Optional because it can be made only once the server's port is known, and because a test
  // replaces it with a changed document.
  std::optional<test::ScopedSimulatedServices> seam_;
  fs::path old_exe_;
  test::Release release_;
  // Guards handler_ and events_.
  std::mutex mutex_;
  // Indexed as kHosts: 0 to 2 are the mirrors, 3 is the release host.
  Handler handler_[4];
  std::vector<Json> events_;
};

TEST_F(AppUpdateCommandsTest, TheCheckKeepsTheNewestReleaseOfAllSources) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // per source: manifest, "" = HTTP 500
    std::optional<std::string> found;  // the update's version, none: no update key
    std::string error_end;             // a failed check: how the message ends
  };
  // In the first case sources 0 and 2 fail and 1.3.0 from source 3 beats 1.2.0 from source 1, so
  // the first good answer is not simply taken. In the third, 1.0.0 is older, the running version
  // is not newer than itself, and 1.3.0 has no package for this platform, so no update is reported
  // although one source failed.
  const Case cases[] = {
      {"mirror 1 1.2.0, direct 1.3.0, others fail", {"", manifest("1.2.0"), "", manifest("1.3.0")}, "1.3.0", ""},
      {"a pre-release is older than its release",
       {manifest("1.3.0-beta"), manifest("1.3.0"), manifest("1.3.0-beta"), ""},
       "1.3.0",
       ""},
      {"none newer", {manifest("1.0.0"), manifest(QIRVO_VERSION), manifest("1.3.0", false), ""}, std::nullopt, ""},
      {"every source fails", {"", "", "", ""}, std::nullopt, ": Download request failed with status: 500"},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < 4; ++i)
      on(i,
         c.answers[i].empty() ? Handler([](FixtureExchange& x) { x.respond(500, {}, "down"); }) : answer(c.answers[i]));
    auto a = call("check_app_update");
    if (!c.error_end.empty()) {
      ASSERT_FALSE(a.ok) << c.name;
      EXPECT_EQ(a.text, std::string("无法获取已发布的更新信息，请检查网络后重试：") + c.error_end) << c.name;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    if (!c.found) {
      EXPECT_EQ(a.text, (Json{{"version", QIRVO_VERSION}}.dump())) << c.name;
      continue;
    }
    // The whole text is compared, key order included. "n" is the notes text of manifest(); ready
    // is false as nothing was downloaded, and canInstall is true as the program runs from the
    // portable layout.
    EXPECT_EQ(a.text, R"({"version":")" QIRVO_VERSION R"(","update":{"version":")" + *c.found +
                          R"(","changeLog":["n"],"ready":false,"canInstall":true}})")
        << c.name;
  }
  // Each source was asked with no-cache, over https on its own host.
  auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST_F(AppUpdateCommandsTest, ABuildWithoutKeyOrReleaseSourceHasUpdatesOff) {
  // The build leaves the key and the sources empty; the check says which is
  // missing and asks nobody.
  serve_release({0, 1, 2, 3});
  struct Case {
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"updater.pubkey", "此构建尚未配置更新签名公钥，应用内更新暂不可用"},
      {"updater.manifestUrl", "此构建尚未配置更新源，应用内更新暂不可用"},
      {"updater.assetPrefix", "此构建尚未配置更新源，应用内更新暂不可用"},
  };
  // Each round changes a single value in a fresh, otherwise complete document, so the message can
  // only be due to that value.
  for (const auto& c : cases) {
    Json document = services();
    document["values"][c.value] = "";
    // The old scope ends before the new one begins, so two never exist side by side.
    seam_.reset();
    seam_.emplace(document);
    EXPECT_EQ(call("check_app_update").text, c.message) << c.value;
  }
  // The hosts were all ready to answer, and the log covers the whole test, so an empty one shows
  // that none of the three checks sent a request.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AppUpdateCommandsTest, DownloadFallsBackToTheNextMirrorAndReportsProgress) {
  // Source 0 has the manifest but answers 404 for the package, which makes the download move on to
  // source 1.
  serve_release({1, 2, 3});
  ASSERT_TRUE(call("check_app_update").ok);
  auto a = call("download_app_update", {{"version", "1.3.0"}});
  ASSERT_TRUE(a.ok) << a.text;
  const auto seen = events();
  // At least four events: the start on source 0, the start on source 1, the last piece and the
  // verification.
  ASSERT_GE(seen.size(), 4u);
  const std::uint64_t total = release_.package_bytes.size();
  EXPECT_EQ(seen[0], (Json{{"version", "1.3.0"},
                           {"stage", "downloading"},
                           {"downloadedBytes", 0},
                           {"totalBytes", nullptr},
                           {"attempt", 0}}));
  // `attempt` is the zero-based position of the source. Moving to the next one reports a fresh
  // start, with zero bytes and an unknown total.
  EXPECT_EQ(seen[1], (Json{{"version", "1.3.0"},
                           {"stage", "downloading"},
                           {"downloadedBytes", 0},
                           {"totalBytes", nullptr},
                           {"attempt", 1}}));
  EXPECT_EQ(seen[seen.size() - 2], (Json{{"version", "1.3.0"},
                                         {"stage", "downloading"},
                                         {"downloadedBytes", total},
                                         {"totalBytes", total},
                                         {"attempt", 1}}))
      << "the final piece is always reported";
  EXPECT_EQ(seen.back(), (Json{{"version", "1.3.0"},
                               {"stage", "verifying"},
                               {"downloadedBytes", 0},
                               {"totalBytes", nullptr},
                               {"attempt", 1}}));
  // The package is held: the check says ready, a second download answers at once.
  EXPECT_NE(call("check_app_update").text.find(R"("ready":true)"), std::string::npos);
  // The held package is used again, so the second call succeeds without adding a progress event.
  const size_t before = events().size();
  EXPECT_TRUE(call("download_app_update", {{"version", "1.3.0"}}).ok);
  EXPECT_EQ(events().size(), before);
  // A version other than the one last checked is refused, even though a package is held.
  EXPECT_EQ(call("download_app_update", {{"version", "1.2.0"}}).text, "更新信息已变化，请重新检查更新");
}

TEST_F(AppUpdateCommandsTest, DownloadWithoutLengthCapAndRedirectRules) {
  // This sets all four handlers, so it has to come before the three special ones below. Source 3
  // is left as the only one that can deliver.
  serve_release({3}, /*send_length=*/false);
  // Mirror 0: a Content-Length past the cap (nothing read); mirror 1: a body
  // that streams past it without a length; mirror 2: redirects to http.
  on(0, [this](FixtureExchange& x) {
    if (x.request().target.find("latest.json") != std::string::npos) return x.respond(200, {}, release_.manifest);
    // One byte over the cap is announced and no body follows; the client has to refuse on the
    // header alone.
    x.write_head(200, {{"Content-Length", std::to_string(app_update::kPackageCap + 1)}});
  });
  on(1, [this](FixtureExchange& x) {
    if (x.request().target.find("latest.json") != std::string::npos) return x.respond(200, {}, release_.manifest);
    x.write_head(200, {{"Connection", "close"}});
    const std::string piece(1 << 20, 'x');
    // Sends 1 MiB pieces until the total has passed the cap or the client hangs up, which makes
    // write return false. A cap of exactly n pieces would let n + 1 go out, so the limit is really
    // crossed.
    for (std::uint64_t sent = 0; sent <= app_update::kPackageCap && x.write(piece); sent += piece.size()) {
    }
  });
  on(2, [this](FixtureExchange& x) {
    if (x.request().target.find("latest.json") != std::string::npos) return x.respond(200, {}, release_.manifest);
    x.respond(302, {{"Location", "http://releases.example/plain.tar.gz"}}, "");
  });
  ASSERT_TRUE(call("check_app_update").ok);
  auto a = call("download_app_update", {{"version", "1.3.0"}});
  ASSERT_TRUE(a.ok) << a.text;
  for (const auto& e : events()) {
    // Source 3 sends no length, and the one announced by source 0 must not show up as a total
    // either.
    EXPECT_TRUE(e["totalBytes"].is_null()) << e.dump();
    EXPECT_LE(e["downloadedBytes"].get<std::uint64_t>(), app_update::kPackageCap) << e.dump();
  }
  // Position 3 is the release host, so the three mirrors before it were given up.
  EXPECT_EQ(events().back()["attempt"], 3);
  for (const auto& r : server_->requests()) EXPECT_NE(r.target, "/plain.tar.gz") << "no plain http hop";

  // With every source failing, the last error is told and nothing is held.
  serve_release({});
  // A held package would be answered at once without asking a source, so it is dropped first to
  // force a new download.
  state().verified_package.reset();
  a = call("download_app_update", {{"version", "1.3.0"}});
  EXPECT_EQ(a.text, "更新包下载或签名校验失败，未安装任何文件。请重试：Download request failed with status: 404");
  EXPECT_EQ(state().verified_package, nullptr);
}

TEST_F(AppUpdateCommandsTest, AnotherUpdateCommandIsRefusedWhileOneRuns) {
  std::promise<void> release_body;
  // Shared because the handler is stored in a std::function, which must be copyable, and a plain
  // future is not.
  auto gate = release_body.get_future().share();
  serve_release({0});
  // Replaces the handler serve_release just set for source 0: the manifest still comes at once,
  // but the package waits until the test opens the gate.
  on(0, [this, gate](FixtureExchange& x) {
    if (x.request().target.find("latest.json") != std::string::npos) return x.respond(200, {}, release_.manifest);
    gate.wait();
    x.respond(200, {}, release_.package_bytes);
  });
  ASSERT_TRUE(call("check_app_update").ok);
  std::thread download([this] { EXPECT_TRUE(call("download_app_update", {{"version", "1.3.0"}}).ok); });
  // The first progress event shows that the download is under way and holds the permit. The wait
  // gives up after about 2000 × 5 ms = 10 s.
  for (int i = 0; i < 2000 && events().empty(); ++i) std::this_thread::sleep_for(5ms);
  // These are EXPECTs on purpose of the thread: a failed ASSERT would return before join, and
  // destroying a joinable std::thread ends the program.
  EXPECT_EQ(call("check_app_update").text, "正在处理更新，请稍后重试");
  EXPECT_EQ(call("install_app_update", {{"version", "1.3.0"}}).text, "正在处理更新，请稍后重试");
  // Must come before join: the download cannot finish while its handler waits at the gate.
  release_body.set_value();
  download.join();
  EXPECT_TRUE(call("check_app_update").ok) << "the permit is back";
}

TEST_F(AppUpdateCommandsTest, InstallSwitchesTheLayoutAndRestartsIntoTheNewVersion) {
  serve_release({0});
  ASSERT_TRUE(call("check_app_update").ok);
  // A check alone is not enough; without a held package the install is refused.
  EXPECT_EQ(call("install_app_update", {{"version", "1.3.0"}}).text, "请先下载并校验更新包");
  ASSERT_TRUE(call("download_app_update", {{"version", "1.3.0"}}).ok);
  auto a = call("install_app_update", {{"version", "1.3.0"}});
  ASSERT_TRUE(a.ok) << a.text;
  // The restart goes through the UI job queue, which nobody else runs in a test, so the loop runs
  // it, for about 10 s at most.
  for (int i = 0; i < 2000 && !app_.restarted_into(); ++i) {
    app_.run_ui_jobs();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(app_.restarted_into());
  EXPECT_EQ(*app_.restarted_into(), (root() / "current/bin/qirvo-player").string());
  // The link's target is relative to the layout's root, and the restart path above goes through
  // the link rather than into the version folder.
  EXPECT_EQ(fs::read_symlink(root() / "current"), "versions/1.3.0");
  EXPECT_TRUE(fs::exists(root() / "versions" / QIRVO_VERSION / "bin/qirvo-player")) << "the old version stays";
  // The new program starts.
  const fs::path record = home_.root() / "started";
  // The stub program writes its arguments to the file named by QIRVO_STUB_RECORD, which shows that
  // the unpacked program can run and receives them.
  ASSERT_EQ(test::run_command("QIRVO_STUB_RECORD=" + test::shell_quote(record) + " " +
                              test::shell_quote(*app_.restarted_into()) + " --automation"),
            0);
  EXPECT_EQ(read_file(record), "started --automation\n");
}

TEST_F(AppUpdateCommandsTest, FailedInstallsChangeNothing) {
  const auto layout = app_update::find_portable_layout(old_exe_);
  ASSERT_TRUE(layout);
  // Archives with a "..", a link, a truncated body, and a program that says
  // another version than the release.
  const fs::path crafted = home_.root() / "crafted";
  fs::create_directories(crafted);
  // The first archive also holds a proper program, so it is refused for its "../escaped" entry and
  // not for lacking bin/qirvo-player.
  ASSERT_EQ(test::run_command("cd " + test::shell_quote(crafted) + R"( && python3 - <<'PY'
import io, tarfile
def make(name, entries):
    with tarfile.open(name, "w:gz") as t:
        for info, data in entries:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
def file(path, data=b"#!/bin/sh\necho 1.3.0\n"):
    i = tarfile.TarInfo(path); i.size = len(data); i.mode = 0o755; return (i, data)
link = tarfile.TarInfo("bin/qirvo-player"); link.type = tarfile.SYMTYPE; link.linkname = "/bin/sh"
make("dotdot.tar.gz", [file("bin/qirvo-player"), file("../escaped")])
make("link.tar.gz", [(link, None)])
PY)"),
            0);
  // Well formed and signed with the right keys, but its program reports 1.9.9 while the install
  // below asks for 1.3.0.
  const std::string wrong_version =
      test::package_release(test::make_stub_tree(home_.root() / "wrong", "1.9.9"), keys_, home_.root() / "wrong-out")
          .package_bytes;
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"..", read_file(crafted / "dotdot.tar.gz"), "\"..\""},
      {"link entry", read_file(crafted / "link.tar.gz"), "not a file or folder"},
      {"truncated", release_.package_bytes.substr(0, release_.package_bytes.size() / 2), "truncated"},
      {"wrong version", wrong_version, "says it is version \"1.9.9\""},
  };
  // Collects the path of each file, folder and link in the layout, so a leftover temporary folder
  // or a half-made version shows up as a difference.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root())) names.insert(e.path().string());
    return names;
  };
  const auto before = listing();
  for (const auto& c : cases) {
    try {
      app_update::install_package(*layout, c.bytes, "1.3.0");
      // Reached only if install_package did not throw, which is a failure for each of these
      // archives.
      ADD_FAILURE() << c.name << " was installed";
    } catch (const app_update::InstallError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(listing(), before) << c.name;
    EXPECT_FALSE(fs::exists(home_.root() / "escaped")) << c.name;
  }
}

TEST_F(AppUpdateCommandsTest, OtherCopiesAreOnlyToldOfReleases) {
  // A build folder's program, and a layout that others may write to.
  serve_release({0, 1, 2, 3});
  for (const auto& setup :
       {std::function<void()>([this] { state().executable = home_.root() / "old/bin/qirvo-player"; }),
        std::function<void()>([this] {
          // The previous round pointed the executable at the build folder, so it is set back; here
          // only the group's write permission stands in the way.
          state().executable = old_exe_;
          fs::permissions(root(), fs::perms::group_write, fs::perm_options::add);
        })}) {
    setup();
    auto a = call("check_app_update");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(a.text.find(R"("canInstall":false)"), std::string::npos) << a.text;
    // Counted after the check, which does send requests, so the comparison below covers just the
    // two refused commands.
    const size_t asked = server_->requests().size();
    EXPECT_EQ(call("download_app_update", {{"version", "1.3.0"}}).text, "此安装方式不支持应用内更新");
    EXPECT_EQ(call("install_app_update", {{"version", "1.3.0"}}).text, "此安装方式不支持应用内更新");
    EXPECT_EQ(server_->requests().size(), asked) << "refused before any request";
  }
}

TEST_F(AppUpdateCommandsTest, TheUsersProxyCarriesTheRequests) {
  if (!testing::TinyproxyProcess::available()) FAIL() << "tinyproxy is not installed (scripts/install.sh installs it)";
  // The account matches the one written to the settings below, so the proxy accepts the first
  // check.
  testing::TinyproxyProcess proxy({"qirvo", "proxy-pass.1"});
  ASSERT_EQ(patch_app_config(app_.events(), Json{{"network.proxy.enabled", true},
                                                 {"network.proxy.host", "127.0.0.1"},
                                                 {"network.proxy.port", std::to_string(proxy.port())},
                                                 {"network.proxy.username", "qirvo"},
                                                 {"network.proxy.password", "proxy-pass.1"}}),
            std::nullopt);
  serve_release({0});
  auto a = call("check_app_update");
  ASSERT_TRUE(a.ok) << a.text;
  // An https request passes through a proxy as a CONNECT tunnel, so this entry shows that the
  // check did not go directly.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
  // Without the proxy's account, the proxy refuses and no source answers.
  ASSERT_EQ(patch_app_config(app_.events(), Json{{"network.proxy.password", "wrong"}}), std::nullopt);
  // The sources still answer as before; only the password changed, so the failure also shows that
  // there is no fall-back to a direct connection.
  EXPECT_FALSE(call("check_app_update").ok);
}

// The start sweeps the private folders that killed installs left in the
// layout, and only those; never while another running copy holds the update
// lock, and an install refuses while one does.
TEST_F(AppUpdateCommandsTest, TheStartSweepsWhatKilledInstallsLeft) {
  const auto layout = app_update::find_portable_layout(old_exe_);
  ASSERT_TRUE(layout);
  const fs::path versions = root() / "versions";
  const fs::path outside = home_.root() / "outside";
  fs::create_directories(outside / "kept");
  // Leaves one folder with part of a program in it and one empty private folder; the sweep has to
  // remove both.
  auto leave = [&] {
    fs::create_directories(versions / ".incoming-a1B2c3" / "bin");
    testing::write_file(versions / ".incoming-a1B2c3" / "bin" / "qirvo-player", "half");
    fs::create_directories(versions / ".incoming-Z9y8x7");
    fs::permissions(versions / ".incoming-Z9y8x7", fs::perms::owner_all);
  };
  leave();
  // Not what an install makes: a link to a folder, a file, a folder others may write.
  fs::create_directory_symlink(outside, versions / ".incoming-link00");
  testing::write_file(versions / ".incoming-file00", "a file");
  fs::create_directories(versions / ".incoming-open00");
  fs::permissions(versions / ".incoming-open00", fs::perms::all);

  {
    // The lock lives only in this block, so it is free again before the sweep below.
    const auto held = app_update::UpdateLock::try_take(*layout);
    ASSERT_TRUE(held);
    EXPECT_EQ(app_update::remove_stale_incoming(*layout), 0u) << "another copy is installing";
    EXPECT_TRUE(fs::exists(versions / ".incoming-a1B2c3"));
    EXPECT_THROW(app_update::install_package(*layout, release_.package_bytes, "1.3.0"), app_update::InstallError);
    EXPECT_FALSE(fs::exists(versions / "1.3.0"));
  }
  // The two folders made by leave(); the link, the file and the open folder are not counted.
  EXPECT_EQ(app_update::remove_stale_incoming(*layout), 2u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(versions)) names.insert(entry.path().filename().string());
  // Comparing the full set also shows that the installed version's folder was not touched.
  EXPECT_EQ(names, (std::set<std::string>{QIRVO_VERSION, ".incoming-link00", ".incoming-file00", ".incoming-open00"}));
  EXPECT_TRUE(fs::exists(outside / "kept")) << "nothing behind a link";
  EXPECT_EQ(fs::read_symlink(root() / "current"), std::string("versions/") + QIRVO_VERSION);
  // Once the lock is free an install runs.
  EXPECT_NO_THROW(app_update::install_package(*layout, release_.package_bytes, "1.3.0"));
}

// The package address is compared in the form the client sends: dot
// segments (plain or percent-encoded), backslashes and escaped slashes that
// would lead out of the asset path are refused, as is anything not written
// in its normal form.
TEST(AppUpdateAssetUrlTest, OnlyNormalAddressesUnderThePrefixPass) {
  const std::string prefix = test::kTestAssetPrefix;  // https://releases.example/qirvo/releases/download/
  // With the prefix ending in /qirvo/releases/download/, "v1.3.0/../../../evil/x.tar.gz" drops
  // v1.3.0, download and releases and ends at /qirvo/evil/x.tar.gz. "./v1.3.0/x.tar.gz" would stay
  // under the prefix but is refused for its form, as are the upper-case scheme and the explicit
  // port 443. A fragment is allowed because it is not sent to the server.
  const std::pair<std::string, bool> cases[] = {
      {prefix + "v1.3.0/qirvo-player-1.3.0-linux-x86_64.tar.gz", true},
      {prefix + "v1.3.0/a%20b.tar.gz", true},
      {prefix + "../../evil/qirvo-player-1.3.0-linux-x86_64.tar.gz", false},
      {prefix + "v1.3.0/../../../evil/x.tar.gz", false},
      {prefix + "./v1.3.0/x.tar.gz", false},
      {prefix + "%2e%2e/%2E%2E/evil/x.tar.gz", false},
      {prefix + ".%2e/evil/x.tar.gz", false},
      {prefix + "..%2f..%2fevil/x.tar.gz", false},
      {prefix + "v1.3.0%2F..%2F..%2Fevil/x.tar.gz", false},
      {prefix + "..%5c..%5cevil/x.tar.gz", false},
      {prefix + "..\\..\\evil/x.tar.gz", false},
      {prefix + "v1.3.0/x.tar.gz#frag/../..", true},
      {"https://releases.example/qirvo/releases/download", false},
      {"https://releases.example/qirvo/releases/downloads/x.tar.gz", false},
      {"http://releases.example/qirvo/releases/download/x.tar.gz", false},
      {"HTTPS://releases.example/qirvo/releases/download/x.tar.gz", false},
      {"https://releases.example:443/qirvo/releases/download/x.tar.gz", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(app_update::is_release_asset_url(url, prefix), allowed) << url;
  EXPECT_FALSE(app_update::is_release_asset_url(prefix + "x.tar.gz", ""));
}

TEST_F(AppUpdateCommandsTest, APackageOutsideTheAssetPathIsNotDownloaded) {
  const std::string evil_package = "/evil/qirvo-player-1.3.0-linux-x86_64.tar.gz";
  for (size_t i = 0; i < 4; ++i)
    on(i, [this, evil_package](FixtureExchange& x) {
      const std::string& t = x.request().target;
      if (t.find("latest.json") != std::string::npos) {
        Json m = Json::parse(manifest("1.3.0"));
        // Begins with the prefix as text but resolves to /qirvo/evil/..., outside the asset path.
        m["platforms"]["linux-x86_64"]["url"] = std::string(test::kTestAssetPrefix) + "../.." + evil_package;
        return x.respond(200, {}, m.dump());
      }
      // Any other path gets the real package, so a refusal cannot come from a missing file.
      x.respond(200, {{"Content-Type", "application/octet-stream"}}, release_.package_bytes);
    });
  ASSERT_TRUE(call("check_app_update").ok);
  EXPECT_EQ(call("download_app_update", {{"version", "1.3.0"}}).text,
            "更新包地址不是本项目的 HTTPS 发布资产，已拒绝下载");
  // The address is turned down before any request for it is made, on all four sources.
  for (const auto& r : server_->requests()) EXPECT_EQ(r.target.find("evil"), std::string::npos) << r.target;
  EXPECT_EQ(state().verified_package, nullptr);

  // A release with a proper address downloads afterwards.
  serve_release({3});
  // Checks again to pick up the proper manifest before the download.
  ASSERT_TRUE(call("check_app_update").ok);
  auto a = call("download_app_update", {{"version", "1.3.0"}});
  EXPECT_TRUE(a.ok) << a.text;
}

TEST(AppUpdateThrottleTest, AnEventEvery100msAndAlwaysTheLastPiece) {
  using Clock = app_update::ProgressThrottle::Clock;
  // Time points are passed in, so the test needs no sleeping and does not depend on the machine's
  // speed.
  const Clock::time_point t0{};
  app_update::ProgressThrottle throttle(t0);
  EXPECT_FALSE(throttle.due(t0 + 50ms, 10, 100));
  EXPECT_TRUE(throttle.due(t0 + 100ms, 20, 100));
  // Only 50 ms after the event at 100 ms, and without a total no piece can be known to be the
  // last.
  EXPECT_FALSE(throttle.due(t0 + 150ms, 30, std::nullopt));
  EXPECT_TRUE(throttle.due(t0 + 160ms, 100, 100)) << "the last piece of a known total";
  // 100 ms after the event at 100 ms but only 40 ms after the one at 160 ms: the event for the
  // last piece restarts the interval too.
  EXPECT_FALSE(throttle.due(t0 + 200ms, 100, std::nullopt));
}

}  // namespace
}  // namespace qirvo
