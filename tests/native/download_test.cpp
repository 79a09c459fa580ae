// The download commands against loopback servers: fresh and resumed
// downloads (the output always equals the served bytes), the guarded resume,
// failures, redirects, stalls, cancellation, parallel downloads with bounded
// progress, the confinement to the download folders, and the public-target
// policy on a song address that came from outside this computer.
#include "commands/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/managed_states.h"
#include "download/file_download.h"
#include "settings/app_config_store.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FixtureExchange;
using test::FixtureServer;
using test::RangeFile;

std::string pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.root() / "music downloads";
    fs::create_directories(folder_);
    ASSERT_EQ(patch_app_config(app_.events(), Json{{"download.path", folder_.string()}}), std::nullopt);
    app_.states().manage<DownloadCancelState>();
    register_download_commands(table_);
    app_.events().listen("ovane-download-progress", [this](const Json& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    });
  }

  test::PendingCall start(const std::string& task, const std::string& url, const fs::path& path, bool resume,
                          Json headers = nullptr) {
    Json args{{"taskId", task}, {"url", url}, {"path", path.string()}, {"resume", resume}};
    if (!headers.is_null()) args["headers"] = headers;
    auto promise = std::make_shared<std::promise<test::Answer>>();
    test::PendingCall call{promise->get_future()};
    // The command runs on the blocking pool, as the dispatcher runs it.
    std::thread([this, args, promise] {
      promise->set_value(test::call(table_, app_, "download_file", args));
    }).detach();
    return call;
  }
  test::Answer download(const std::string& url, const fs::path& path, bool resume, Json headers = nullptr) {
    return start("t1", url, path, resume, std::move(headers)).get();
  }
  // A download of a script's song address: held to public addresses.
  test::Answer download_public(const std::string& url, const fs::path& path) {
    return test::call(table_, app_, "download_file",
                      Json{{"taskId", "p"}, {"url", url}, {"path", path.string()}, {"publicOnly", true}});
  }
  void cancel(const std::string& task) {
    EXPECT_EQ(test::call(table_, app_, "download_cancel", {{"taskId", task}}).text, "null");
  }
  std::vector<Json> events(const std::string& task) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e["taskId"] == task) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  size_t running() {
    auto& state = app_.state<DownloadCancelState>();
    std::lock_guard lock(state.mutex);
    return state.flags.size();
  }

  testing::TempHome home_;
  testing::TestApp app_;
  CommandTable table_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<Json> events_;
};

TEST_F(DownloadTest, FreshDownloadEqualsTheServedBytes) {
  const std::string body = pattern(300000);
  FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = body, .etag = "\"v1\""}); });
  const fs::path target = folder_ / "sub" / "a.mp3.downloading";
  auto a = download(server.url("/a"), target, false);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"contentType":"audio/mpeg","downloadedBytes":300000,"totalBytes":300000})");
  EXPECT_EQ(testing::read_file(target), body);
  auto ev = events("t1");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0], Json::parse(R"({"taskId":"t1","downloadedBytes":0,"totalBytes":300000,"speed":0})"));
  EXPECT_FALSE(server.requests()[0].has_header("range"));
  EXPECT_EQ(running(), 0u);
}

// Each case: the validators of the first, cut download, the server as it
// answers the resumed request, and what the client must send and end with.
// Only a partial file whose answer carried a validator is resumed; without
// one the download starts over, so a file that changed at the same length is
// never spliced onto the old bytes.
TEST_F(DownloadTest, ResumeAppendsOnlyWhatContinuesTheLocalBytes) {
  const std::string first = pattern(200000, 1);
  const std::string changed = pattern(250000, 2);
  const std::string same_length = pattern(200000, 3);
  const std::string modified = "Wed, 01 Jan 2025 00:00:00 GMT";
  struct Case {
    const char* name;
    RangeFile cut;  // validators only: body and cut are set below
    RangeFile second;
    std::string expected;        // the file at the end
    std::string if_range;        // of the first resumed request; "" for no Range at all
    size_t requests;             // requests of the resumed download
    uint64_t first_event_count;  // downloadedBytes of its first event
  };
  const Case cases[] = {
      {"206 from the local size", {.etag = "\"v1\""}, {.body = first, .etag = "\"v1\""}, first, "\"v1\"", 1, 50000},
      {"Last-Modified guards a resume too",
       {.last_modified = modified},
       {.body = first, .last_modified = modified},
       first,
       modified,
       1,
       50000},
      {"range ignored: 200 from the start",
       {.etag = "\"v1\""},
       {.body = first, .etag = "\"v1\"", .ignore_range = true},
       first,
       "\"v1\"",
       1,
       0},
      {"206 with a wrong start: start over",
       {.etag = "\"v1\""},
       {.body = first, .etag = "\"v1\"", .wrong_start = 100},
       first,
       "\"v1\"",
       2,
       0},
      {"file changed, new validator: If-Range gives 200",
       {.etag = "\"v1\""},
       {.body = changed, .etag = "\"v2\""},
       changed,
       "\"v1\"",
       1,
       0},
      {"no validator: fetched whole", {}, {.body = changed}, changed, "", 1, 0},
      {"no validator, changed at the same length: fetched whole, never spliced",
       {},
       {.body = same_length},
       same_length,
       "",
       1,
       0},
      {"a weak ETag is no validator",
       {.etag = "W/\"v1\""},
       {.body = same_length, .etag = "W/\"v1\""},
       same_length,
       "",
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = folder_ / "r.downloading";
    fs::remove(target);
    {
      RangeFile cut = c.cut;
      cut.body = first;
      cut.cut_after = 50000;
      FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, cut); });
      auto a = download(server.url("/r"), target, false);
      EXPECT_EQ(a.text, "incomplete: 50000/200000");
      ASSERT_EQ(fs::file_size(target), 50000u);
    }
    clear_events();
    FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, c.second); });
    auto a = download(server.url("/r"), target, true);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(testing::read_file(target) == c.expected) << "the file is not the served one";
    EXPECT_EQ(a.json()["downloadedBytes"], c.expected.size());
    EXPECT_EQ(a.json()["totalBytes"], c.expected.size());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("range"), c.if_range.empty() ? "" : "bytes=50000-");
    EXPECT_EQ(requests[0].header("if-range"), c.if_range);
    if (c.requests == 2) {
      EXPECT_FALSE(requests[1].has_header("range"));
    }
    EXPECT_EQ(events("t1").at(0)["downloadedBytes"], c.first_event_count);
  }
}

TEST_F(DownloadTest, RangePastTheEnd) {
  const std::string body = pattern(4000);
  FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = body, .etag = "\"v1\""}); });
  const fs::path target = folder_ / "done.downloading";
  // A 416 naming the local size as the whole file: complete, nothing fetched again.
  ASSERT_TRUE(download(server.url("/x"), target, false).ok);
  auto a = download(server.url("/x"), target, true);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json()["downloadedBytes"], 4000);
  EXPECT_EQ(a.json()["totalBytes"], 4000);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests().at(1).header("range"), "bytes=4000-");
  // Longer than the server's file (same record): start over.
  {
    std::ofstream more(target, std::ios::binary | std::ios::app);
    more << "junk";
  }
  a = download(server.url("/x"), target, true);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(server.requests().at(2).header("range"), "bytes=4004-");
  EXPECT_EQ(testing::read_file(target), body);
  // resume with no file or an empty file sends no Range.
  for (bool empty : {false, true}) {
    fs::remove(target);
    if (empty) testing::write_file(target, "");
    const size_t before = server.requests().size();
    ASSERT_TRUE(download(server.url("/x"), target, true).ok);
    EXPECT_FALSE(server.requests().at(before).has_header("range"));
  }
}

TEST_F(DownloadTest, BodiesWithoutLengthOrCutShort) {
  const std::string body = pattern(2000);
  const fs::path target = folder_ / "n.downloading";
  {
    FixtureServer server(
        [&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = body, .send_length = false}); });
    auto a = download(server.url("/n"), target, false);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.json()["totalBytes"].is_null());
    for (const auto& e : events("t1")) EXPECT_TRUE(e["totalBytes"].is_null());
    EXPECT_EQ(testing::read_file(target), body);
  }
  {
    FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = body, .cut_after = 1000}); });
    auto a = download(server.url("/c"), target, false);
    EXPECT_EQ(a.text, "incomplete: 1000/2000");
    EXPECT_EQ(testing::read_file(target), body.substr(0, 1000));
  }
}

TEST_F(DownloadTest, FailingAnswersLeaveThePartialFileAlone) {
  const fs::path target = folder_ / "f.downloading";
  for (int status : {401, 403, 404, 410}) {
    testing::write_file(target, "partial");
    FixtureServer server([&](FixtureExchange& ex) { ex.respond(status, {}, "<html>no</html>"); });
    auto a = download(server.url("/f"), target, true);
    EXPECT_EQ(a.text, "HTTP " + std::to_string(status));
    EXPECT_EQ(testing::read_file(target), "partial");
  }
  // An HTML page served as 200 is a download like any other; its type tells
  // the caller what it got.
  FixtureServer page([&](FixtureExchange& ex) {
    ex.respond(200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html/>");
  });
  auto a = download(page.url("/p"), target, false);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json()["contentType"], "text/html; charset=utf-8");
}

TEST_F(DownloadTest, RedirectsAndTheHeadersThatFollowThem) {
  const std::string body = pattern(1000);
  FixtureServer other([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = body}); }, "127.0.0.2");
  FixtureServer server([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/away") return ex.respond(302, {{"Location", other.url("/file")}}, "");
    if (t.rfind("/hop/", 0) == 0) {
      const int left = std::stoi(t.substr(5));
      return ex.respond(302, {{"Location", left == 0 ? "/file" : "/hop/" + std::to_string(left - 1)}}, "");
    }
    test::serve_range_file(ex, {.body = body});
  });
  const fs::path target = folder_ / "redirect.downloading";
  const Json secrets{{"Authorization", "Bearer t"}, {"Cookie", "MUSIC_U=1"}, {"X-Keep", "k"}, {"X-Bad", "a\nb"}};
  auto a = download(server.url("/away"), target, false, secrets);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(testing::read_file(target), body);
  const auto far = other.requests().at(0);
  EXPECT_FALSE(far.has_header("authorization"));
  EXPECT_FALSE(far.has_header("cookie"));
  EXPECT_EQ(far.header("x-keep"), "k");
  const auto near = server.requests().at(0);
  EXPECT_EQ(near.header("authorization"), "Bearer t");
  EXPECT_FALSE(near.has_header("x-bad"));  // a value with a line feed is left out

  EXPECT_TRUE(download(server.url("/hop/4"), target, false).ok);  // 5 redirects
  auto eleven = download(server.url("/hop/10"), target, false);
  EXPECT_FALSE(eleven.ok);
  EXPECT_NE(eleven.text.find("redirect"), std::string::npos) << eleven.text;
}

TEST_F(DownloadTest, CancelClosesTheConnectionAndEndsTheTask) {
  std::atomic<bool> started{false};
  FixtureServer server([&](FixtureExchange& ex) {
    if (ex.request().target == "/silent") {
      ex.write_head(200, {{"Content-Length", "1000"}});
      while (!ex.client_closed() && !ex.stopping()) std::this_thread::sleep_for(5ms);
      return;
    }
    ex.write_head(200, {{"Content-Length", "1000000"}});
    ex.write(std::string(1000, 'a'));
    started = true;
    ex.write_slowly(std::string(999000, 'b'), 100, 10ms);
  });
  auto pending = start("mid", server.url("/stream"), folder_ / "m.downloading", false);
  // Cancel once the first bytes are known to have arrived (the first event
  // comes at the start, before any body), so what came is on disk.
  auto has_bytes = [&] {
    for (const auto& e : events("mid"))
      if (e["downloadedBytes"].get<std::uint64_t>() >= 1000) return true;
    return false;
  };
  for (int i = 0; i < 5000 && !(started && has_bytes()); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(has_bytes());
  cancel("mid");
  auto a = pending.get(10s);
  EXPECT_EQ(a.text, "cancelled");
  EXPECT_TRUE(server.wait_closed_by_client(1, 5s));
  EXPECT_GE(fs::file_size(folder_ / "m.downloading"), 1000u);  // what came stays for a resume

  // While the server sends nothing at all.
  auto silent = start("quiet", server.url("/silent"), folder_ / "q.downloading", false);
  for (int i = 0; i < 2000 && events("quiet").empty(); ++i) std::this_thread::sleep_for(2ms);
  cancel("quiet");
  EXPECT_EQ(silent.get(10s).text, "cancelled");
  cancel("nobody");  // no such download: nothing happens
  EXPECT_EQ(running(), 0u);
}

TEST_F(DownloadTest, StallFailsResumablyWhileATrickleGoesOn) {
  const std::string body = pattern(3000);
  FixtureServer server([&](FixtureExchange& ex) {
    if (ex.request().target == "/stall") {
      ex.write_head(200, {{"Content-Length", "3000"}});
      ex.write(std::string_view(body).substr(0, 100));
      while (!ex.client_closed() && !ex.stopping()) std::this_thread::sleep_for(5ms);
      return;
    }
    test::serve_range_file(ex, {.body = body, .piece = 100, .pause = 20ms});
  });
  std::atomic<bool> never{false};
  download::Limits limits;
  limits.stall = 2s;
  auto run = [&](const std::string& path, const fs::path& target) {
    download::DownloadRequest request{server.url(path), target, std::nullopt, false};
    return download::run_download(
        request, std::nullopt, never, {}, [](const fs::path&) {}, limits);
  };
  const fs::path target = folder_ / "s.downloading";
  try {
    run("/stall", target);
    ADD_FAILURE() << "a silent connection must fail";
  } catch (const download::DownloadFailure& f) {
    EXPECT_EQ(std::string(f.what()), "stalled: no data received for 2 s");
  }
  EXPECT_EQ(testing::read_file(target), body.substr(0, 100));
  // Bytes that keep coming, however slowly, are no stall.
  auto result = run("/trickle", target);
  EXPECT_EQ(result.downloaded_bytes, 3000u);
  EXPECT_EQ(testing::read_file(target), body);
}

TEST_F(DownloadTest, TenParallelDownloadsWithBoundedProgress) {
  std::vector<std::string> bodies;
  for (unsigned i = 0; i < 10; ++i) bodies.push_back(pattern(400000 + i * 1000, i));
  FixtureServer server([&](FixtureExchange& ex) {
    const size_t i = std::stoul(ex.request().target.substr(1));
    test::serve_range_file(ex, {.body = bodies[i], .piece = 20000, .pause = 40ms});
  });
  const auto begun = std::chrono::steady_clock::now();
  std::vector<test::PendingCall> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(start("p" + std::to_string(i), server.url("/" + std::to_string(i)),
                          folder_ / ("p" + std::to_string(i) + ".downloading"), false));
  for (int i = 0; i < 10; ++i) {
    auto a = calls[i].get(60s);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(testing::read_file(folder_ / ("p" + std::to_string(i) + ".downloading")), bodies[i]);
  }
  // One report at the start and at most one per half second after it.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  for (int i = 0; i < 10; ++i) {
    auto ev = events("p" + std::to_string(i));
    EXPECT_GE(ev.size(), 1u);
    EXPECT_LE(ev.size(), 2 + static_cast<size_t>(seconds * 2));
  }
}

TEST_F(DownloadTest, WritesOnlyInsideTheDownloadFolders) {
  FixtureServer server([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = "ID3 audio"}); });
  const fs::path outside = home_.root() / "elsewhere";
  fs::create_directories(outside);
  fs::create_symlink(outside, folder_ / "link");
  const fs::path refused[] = {outside / "x.downloading", folder_ / ".." / "elsewhere" / "y.downloading",
                              folder_ / "link" / "z.downloading", "relative.downloading"};
  for (const auto& path : refused) {
    SCOPED_TRACE(path.string());
    auto a = download(server.url("/s"), path, false);
    EXPECT_EQ(a.text, "the download path is outside the download folders");
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A link as the target itself is not followed.
  fs::create_symlink(outside / "victim", folder_ / "trap.downloading");
  EXPECT_FALSE(download(server.url("/s"), folder_ / "trap.downloading", false).ok);
  EXPECT_TRUE(fs::is_empty(outside));
}

// What a source script (or the account) may answer as a song address,
// downloaded with the policy on: every form of this computer's address,
// directly or at the end of a redirect chain from a listed (public) name, is
// refused, no connection reaches the listener and no file is written; a
// listed address still downloads.
TEST_F(DownloadTest, PublicOnlySongAddressesNeverReachThisComputer) {
  FixtureServer hidden([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = "ID3 secret"}); });
  const std::string port = std::to_string(hidden.port());
  const std::string body = pattern(5000);
  FixtureServer cdn([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/chain") return ex.respond(302, {{"Location", "/chain-2"}}, "");
    if (t == "/chain-2") return ex.respond(307, {{"Location", "http://[::ffff:127.0.0.1]:" + port + "/x.mp3"}}, "");
    // "/to?<address>": a redirect to that address on the hidden port.
    if (t.rfind("/to?", 0) == 0)
      return ex.respond(302, {{"Location", "http://" + t.substr(4) + ":" + port + "/x.mp3"}}, "");
    test::serve_range_file(ex, {.body = body});
  });
  test::ScopedSimulatedServices seam(Json{{"hosts", {{"cdn.example:80", cdn.port()}}}});
  const fs::path target = folder_ / "public.downloading";
  for (const std::string& url : {
           "http://127.0.0.1:" + port + "/x.mp3",
           "http://localhost:" + port + "/x.mp3",
           "http://127.1:" + port + "/x.mp3",
           "http://2130706433:" + port + "/x.mp3",
           "http://0x7f.0.0.1:" + port + "/x.mp3",
           "http://[::ffff:127.0.0.1]:" + port + "/x.mp3",
           "http://[::127.0.0.1]:" + port + "/x.mp3",
           "http://[::1]:" + port + "/x.mp3",
           std::string("http://cdn.example/to?127.0.0.1"),
           std::string("http://cdn.example/to?localhost"),
           std::string("http://cdn.example/to?[::ffff:7f00:1]"),
           std::string("http://cdn.example/chain"),
       }) {
    SCOPED_TRACE(url);
    auto a = download_public(url, target);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, download::kNotPublic);
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_TRUE(hidden.requests().empty());
  EXPECT_EQ(hidden.connections(), 0);

  auto ok = download_public("http://cdn.example/song.mp3", target);
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(testing::read_file(target), body);
  // Without the flag (a download record's own address) loopback is fetched.
  EXPECT_TRUE(download(hidden.url("/x.mp3"), folder_ / "local.downloading", false).ok);
}

// Through the settings' proxy the connection is the proxy's: the address's
// name and every redirect's are judged before libcurl goes on, so a hop to
// 127.0.0.1 (which the proxy's bypass list would send directly) reaches
// nothing; a listed address downloads through the proxy.
TEST_F(DownloadTest, PublicOnlyRedirectsThroughTheProxyAreJudgedHopByHop) {
  if (!testing::TinyproxyProcess::available()) GTEST_SKIP() << "tinyproxy is not installed";
  const std::string body = pattern(3000);
  FixtureServer hidden([&](FixtureExchange& ex) { test::serve_range_file(ex, {.body = "ID3 secret"}); });
  FixtureServer listed(
      [&](FixtureExchange& ex) {
        if (ex.request().target == "/away") return ex.respond(302, {{"Location", hidden.url("/landed")}}, "");
        test::serve_range_file(ex, {.body = body});
      },
      "127.0.0.2");
  testing::TinyproxyProcess proxy({});
  ASSERT_EQ(patch_app_config(app_.events(), Json{{"network.proxy.enabled", true},
                                                 {"network.proxy.host", "127.0.0.1"},
                                                 {"network.proxy.port", proxy.port()}}),
            std::nullopt);
  test::ScopedSimulatedServices seam(Json{{"loopback", {"127.0.0.2:" + std::to_string(listed.port())}}});
  const std::string base = "http://127.0.0.2:" + std::to_string(listed.port());
  const fs::path target = folder_ / "proxied.downloading";
  for (const std::string& url : {base + "/away", hidden.url("/direct")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(download_public(url, target).text, download::kNotPublic);
  }
  EXPECT_TRUE(hidden.requests().empty());
  EXPECT_FALSE(fs::exists(target));
  auto ok = download_public(base + "/song.mp3", target);
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(testing::read_file(target), body);
}

}  // namespace
}  // namespace qirvo
