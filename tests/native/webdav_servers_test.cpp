// The WebDAV client against real servers, `rclone serve webdav` and Apache
// with mod_dav, plain and over TLS with the test CA, where they answer
// differently from each other: a MKCOL on an existing folder (405 from
// Apache, 201 from rclone), a missing grandparent (409 and 404), conditional
// uploads (Apache honours If-Match and If-None-Match, rclone ignores both);
// rclone behind tinyproxy; and that the password reaches no log.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/tinyproxy_process.h"
#include "support/webdav_server_process.h"
#include "webdav/webdav_client.h"

namespace qirvo {
namespace {

using Kind = testing::WebDavServerProcess::Kind;

constexpr const char* kUser = "alice";
// The colon is deliberate: Basic authentication splits the decoded pair at its first colon, so the
// rest of the password, including its own colon, has to arrive whole.
constexpr const char* kPassword = "pa:ss-w0rd!";
const std::string kPath = "/QirvoPlayer/QirvoPlayerBackup.json";

// Turns a WebDavError into its text so that failures can be compared as strings. Any other
// exception passes through and fails the test.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const webdav::WebDavError& e) {
    return e.what();
  }
  return "(no failure)";
}

// Every file under `root` that holds `secret`.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& secret) {
  // Collects paths and not just a yes or no, so a failed comparison with the empty list names the
  // files that hold the secret.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && testing::read_file(entry.path()).find(secret) != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// One row per server and transport. The two last fields hold where the servers differ, so the test
// body stays the same for all rows.
struct ServerCase {
  Kind kind;
  bool tls;
  const char* missing_grandparent;  // the PUT's failure
  bool honours_preconditions;
  // gtest uses this to print the parameter; without it a failure would show the struct as raw
  // bytes.
  friend std::ostream& operator<<(std::ostream& out, const ServerCase& c) {
    return out << testing::WebDavServerProcess::name(c.kind) << (c.tls ? " over TLS" : " plain");
  }
};

class RealServers : public ::testing::TestWithParam<ServerCase> {
 protected:
  // FAIL in SetUp keeps the test body from running, and makes a missing server a failure and not a
  // skip.
  void SetUp() override {
    if (!testing::WebDavServerProcess::available())
      FAIL() << "rclone or apache2 is not installed (scripts/install.sh installs it)";
  }
};

TEST_P(RealServers, StoreReadConditionAndFailAsTheSyncExpects) {
  const ServerCase c = GetParam();
  testing::TempHome home;
  // Both stay empty in the plain cases. They are declared before the server, so they are destroyed
  // after it; the server is given a pointer into tls.
  std::optional<test::TlsFiles> tls;
  std::optional<test::ScopedSimulatedServices> trusted;
  if (c.tls) {
    tls = test::make_test_ca(home.root() / "tls");
    trusted.emplace(Json{{"ca", tls->ca_cert.string()}});
  }
  testing::WebDavServerProcess server({c.kind, kUser, kPassword, "127.0.0.1", tls ? &*tls : nullptr});
  const webdav::Account me{server.url(), kUser, kPassword};
  const webdav::Account wrong{server.url(), kUser, "not-it"};

  EXPECT_TRUE(webdav::test_account(me, std::nullopt));
  EXPECT_FALSE(webdav::test_account(wrong, std::nullopt));
  // A missing document is an empty result, while the wrong password further down throws.
  EXPECT_FALSE(webdav::get_document(me, std::nullopt, kPath));
  EXPECT_FALSE(webdav::stat_document(me, std::nullopt, kPath).exists);
  EXPECT_EQ(failure_of([&] { webdav::get_document(wrong, std::nullopt, kPath); }), "WebDAV GET failed: HTTP 401");

  // The first upload creates the folder; the second one's MKCOL meets it.
  const std::string first = "{\"version\":1,\"musicSheets\":[{\"title\":\"默认收藏\"}]}";
  // The document does not exist yet, so the "only if absent" condition holds on both servers,
  // whether or not they look at it.
  webdav::put_document(me, std::nullopt, kPath, first, {.if_none_match_any = true});
  // The added newline makes the second body differ from the first, so the stored file shows which
  // upload won.
  webdav::put_document(me, std::nullopt, kPath, first + "\n");
  EXPECT_EQ(server.file(kPath), first + "\n");
  // rclone answers this MKCOL with 201, so the log line can be expected of Apache alone.
  if (c.kind == Kind::Apache) {
    EXPECT_TRUE(server.logs_come_to_hold("MKCOL /dav/QirvoPlayer 405")) << server.logs();
  }

  const auto got = webdav::get_document(me, std::nullopt, kPath);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, first + "\n");
  // Must stop the test when there is no ETag, because it is dereferenced for the conditional
  // upload below.
  ASSERT_TRUE(got->etag);
  const auto stat = webdav::stat_document(me, std::nullopt, kPath);
  EXPECT_TRUE(stat.exists);
  EXPECT_EQ(stat.etag, got->etag);

  // Only the parent is created: the grandparent's absence is the server's answer.
  EXPECT_EQ(failure_of([&] { webdav::put_document(me, std::nullopt, "/a/b/c.json", "{}"); }), c.missing_grandparent);
  EXPECT_FALSE(server.file("a/b/c.json"));

  // Another device wrote after our read.
  webdav::put_document(me, std::nullopt, kPath, "theirs");
  // The ETag was read before "theirs" was written, so it no longer matches the stored document.
  const std::string stale_match =
      failure_of([&] { webdav::put_document(me, std::nullopt, kPath, "mine", {.if_match = *got->etag}); });
  // Both conditional uploads run before the results are compared. Where the conditions are
  // ignored, the second one writes last, so the file ends as "mine too".
  const std::string exists_already =
      failure_of([&] { webdav::put_document(me, std::nullopt, kPath, "mine too", {.if_none_match_any = true}); });
  if (c.honours_preconditions) {
    EXPECT_EQ(stale_match, "WebDAV PUT failed: HTTP 412");
    EXPECT_EQ(exists_already, "WebDAV PUT failed: HTTP 412");
    EXPECT_EQ(server.file(kPath), "theirs");
  } else {
    // rclone writes either way: only the sync's HEAD before the upload narrows the race.
    EXPECT_EQ(stale_match, "(no failure)");
    EXPECT_EQ(exists_already, "(no failure)");
    EXPECT_EQ(server.file(kPath), "mine too");
  }

  // Checked last, so that whatever the requests above made the server or the program write is
  // covered, failed calls included.
  EXPECT_EQ(files_holding(server.dir(), kPassword), std::vector<std::string>{});
  EXPECT_EQ(files_holding(home.root(), kPassword), std::vector<std::string>{});
}

// Each server runs plain and over TLS with the same expectations: the transport must not change an
// answer.
INSTANTIATE_TEST_SUITE_P(WebDav, RealServers,
                         ::testing::Values(ServerCase{Kind::Apache, false, "WebDAV PUT failed: HTTP 409", true},
                                           ServerCase{Kind::Apache, true, "WebDAV PUT failed: HTTP 409", true},
                                           ServerCase{Kind::Rclone, false, "WebDAV PUT failed: HTTP 404", false},
                                           ServerCase{Kind::Rclone, true, "WebDAV PUT failed: HTTP 404", false}),
                         [](const auto& info) {
                           // gtest test names may hold only letters, digits and underscores, so
                           // the parts are joined without spaces, as in "ApacheTls".
                           return std::string(testing::WebDavServerProcess::name(info.param.kind)) +
                                  (info.param.tls ? "Tls" : "Plain");
                         });

TEST(RealServersBehindAProxy, RcloneOnAnotherLoopbackAddressIsReachedThroughTinyproxy) {
  if (!testing::WebDavServerProcess::available() || !testing::TinyproxyProcess::available())
    FAIL() << "rclone, apache2 or tinyproxy is not installed (scripts/install.sh installs it)";
  testing::TinyproxyProcess proxy({"qirvo", "proxy-pass.1"});
  testing::WebDavServerProcess server({Kind::Rclone, kUser, kPassword, "127.0.0.2"});
  const HttpClientProxy via{"http://127.0.0.1:" + std::to_string(proxy.port()), "qirvo", "proxy-pass.1",
                            "localhost,127.0.0.1"};
  const webdav::Account me{server.url(), kUser, kPassword};

  EXPECT_TRUE(webdav::test_account(me, via));
  webdav::put_document(me, via, kPath, "{\"via\":\"proxy\"}");
  // The result is dereferenced unchecked, so this line relies on the upload before it having
  // stored the document.
  EXPECT_EQ(webdav::get_document(me, via, kPath)->content, "{\"via\":\"proxy\"}");
  const std::string log = proxy.log();
  // The round trip alone could also succeed over a direct connection; the server's address in the
  // proxy's log shows the route taken.
  EXPECT_NE(log.find("127.0.0.2:" + std::to_string(server.port())), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(files_holding(server.dir(), kPassword), std::vector<std::string>{});
}

}  // namespace
}  // namespace qirvo
