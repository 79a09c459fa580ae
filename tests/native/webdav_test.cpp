// The WebDAV client and commands against a loopback WebDAV server of the
// test's own (collections, documents with ETags, conditional PUT, Basic
// auth): the account test, folder creation, reads and writes, conditional
// uploads, failures, stalls, redirects, the proxy and TLS, and that the
// password appears in no error text.
#include "commands/webdav.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"
#include "webdav/webdav_client.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using test::FixtureExchange;
using test::FixtureServer;

// Builds the expected Authorization values without the client's own encoder, so a mistake there
// cannot cancel itself out. Three bytes make 24 bits, read as four 6-bit indexes: "Man" is
// 0x4D616E, which gives 19, 22, 5 and 46, or "TWFu".
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended, which would set the bits of their
    // neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte is left: its 8 bits need two characters, and "==" fills the group, so "M" becomes
  // "TQ==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes are left: 16 bits need three characters and one "=", so "Ma" becomes "TWE=".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += "=";
  }
  return out;
}

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pa:ss-w0rd!";

// A WebDAV server in memory, answering as Apache's mod_dav does: 405 for a
// MKCOL on an existing folder, 409 when the parent is missing, 412 for a
// failed precondition, strong ETags that change with every write.
class DavServer {
 public:
  // The handler uses this object's members, which are all built before server_ because it is
  // declared last. Clients learn the port from url(), so their first request comes after the two
  // folders below are in place.
  explicit DavServer(std::string address = "127.0.0.1", const test::TlsFiles* tls = nullptr)
      : server_([this](FixtureExchange& x) { handle(x); }, std::move(address), tls) {
    // The root has to be listed as well, since it is what parent_of gives for "/dav". Apart from
    // the root, paths are kept without a trailing slash.
    folders_.insert("/");
    folders_.insert("/dav");
  }

  std::string url(std::string_view path = "/dav") const { return server_.url(path); }
  std::vector<test::FixtureRequest> requests() const { return server_.requests(); }
  // Takes the server's full path, with the "/dav" prefix, and returns a copy, so a later PUT does
  // not change what the test holds.
  std::optional<std::string> document(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = documents_.find(path);
    return it == documents_.end() ? std::nullopt : std::optional(it->second.body);
  }
  // Plays another device: writes straight into the store, with no parent or precondition check,
  // and gives the document a new ETag so that any ETag read earlier goes stale.
  void put_document(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    documents_[path] = {std::move(body), next_etag()};
  }
  // Throws when there is no such document, so ask only for one that has been stored.
  std::string etag(const std::string& path) {
    std::lock_guard lock(mutex_);
    return documents_.at(path).etag;
  }
  // The handler reads this without taking the lock, so set it before the first request goes out.
  std::string password = kPassword;
  // Where "/away" sends the client.
  std::string away;

 private:
  struct Doc {
    std::string body, etag;
  };
  // Call with the lock held. The quotes are part of the value, as HTTP requires of an ETag, so the
  // first one is "v1" with its quotes.
  std::string next_etag() { return "\"v" + std::to_string(++version_) + "\""; }
  // Expects an absolute path. "/dav/a/b.json" gives "/dav/a", and "/dav", whose only slash is the
  // first character, gives "/".
  static std::string parent_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
  }

  // The redirect targets come before the password check, so a redirect is answered whether or not
  // the account was sent. For "/r307/doc.json" the status is characters 2 to 4, 307, and the rest
  // from character 5 makes the Location "/dav/doc.json".
  void handle(FixtureExchange& x) {
    const auto& r = x.request();
    // "/rNNN/x" answers NNN with a Location of "/dav/x" on this server.
    if (r.target.starts_with("/r3"))
      return x.respond(std::stoi(r.target.substr(2, 3)), {{"Location", "/dav" + r.target.substr(5)}}, "");
    if (r.target.starts_with("/away")) return x.respond(302, {{"Location", away}}, "");
    // Points back to itself, so only the client's own limit ends the chain.
    if (r.target.starts_with("/loop")) return x.respond(302, {{"Location", "/loop"}}, "");
    // Compares the whole header, so the scheme, the user and the password must all be exactly
    // right.
    if (r.header("Authorization") != "Basic " + base64(std::string(kUser) + ":" + password))
      return x.respond(401, {{"WWW-Authenticate", "Basic realm=\"dav\""}}, "");
    std::string path = r.target;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The lock is held to the end of the request, so no other write can come between checking a
    // precondition and storing the document.
    std::lock_guard lock(mutex_);
    auto doc = documents_.find(path);
    // A folder or a document counts as found. The multistatus is empty: the account test passes on
    // it, so the status is enough for the client.
    if (r.method == "PROPFIND") {
      if (!folders_.count(path) && doc == documents_.end()) return x.respond(404, {}, "");
      return x.respond(207, {{"Content-Type", "application/xml"}},
                       "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>");
    }
    if (r.method == "MKCOL") {
      // Tested before the parent, so an existing folder gives 405, the answer a repeated upload
      // has to live with.
      if (folders_.count(path) || doc != documents_.end()) return x.respond(405, {}, "");
      if (!folders_.count(parent_of(path))) return x.respond(409, {}, "");
      folders_.insert(path);
      return x.respond(201, {}, "");
    }
    if (r.method == "PUT") {
      // Comes before the preconditions, so an upload into a missing folder is 409 even when it is
      // conditional.
      if (!folders_.count(parent_of(path))) return x.respond(409, {}, "");
      const std::string if_match = r.header("If-Match");
      // If-Match also fails when there is no document at all, since no ETag can match.
      if (!if_match.empty() && (doc == documents_.end() || doc->second.etag != if_match)) return x.respond(412, {}, "");
      if (r.header("If-None-Match") == "*" && doc != documents_.end()) return x.respond(412, {}, "");
      const bool created = doc == documents_.end();
      // Each write draws a new ETag, even when the body is the same as before.
      documents_[path] = {r.body, next_etag()};
      return x.respond(created ? 201 : 204, {{"ETag", documents_[path].etag}}, "");
    }
    if (r.method == "GET" || r.method == "HEAD") {
      if (doc == documents_.end()) return x.respond(404, {}, "");
      const std::vector<std::pair<std::string, std::string>> headers = {
          {"ETag", doc->second.etag}, {"Content-Type", "application/json; charset=utf-8"}};
      if (r.method == "HEAD") {
        // Sends the length of the document without its bytes, as HEAD requires.
        x.write_head(200, {{"ETag", doc->second.etag}, {"Content-Length", std::to_string(doc->second.body.size())}});
        return;
      }
      return x.respond(200, headers, doc->second.body);
    }
    x.respond(405, {}, "");
  }

  // Guards the folders, the documents and the version counter, which the test's thread and the
  // server's handler both use.
  std::mutex mutex_;
  std::set<std::string> folders_;
  std::map<std::string, Doc> documents_;
  int version_ = 0;
  FixtureServer server_;  // last: stops before the state above goes
};

webdav::Account account(const std::string& url, std::string password = kPassword) {
  return {url, kUser, std::move(password)};
}

// Flattens the record to "METHOD target" lines, so one comparison checks the number of requests,
// their order and their paths.
std::vector<std::string> methods_and_targets(const std::vector<test::FixtureRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

// Only a WebDavError becomes text; any other exception leaves the call and fails the test. "(no
// failure)" can be told apart from every expected message.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const webdav::WebDavError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(WebDavUrl, JoinsWithExactlyOneSlash) {
  // Slashes are dropped from the end of the base and the start of the path, however many there
  // are, and one is put between. An empty path therefore still ends in a slash.
  const struct {
    const char *base, *path, *joined;
  } cases[] = {
      {"http://h/dav", "QirvoPlayer/a.json", "http://h/dav/QirvoPlayer/a.json"},
      {"http://h/dav///", "//QirvoPlayer/a.json", "http://h/dav/QirvoPlayer/a.json"},
      {"http://h/dav/", "/a.json", "http://h/dav/a.json"},
      {"http://h", "", "http://h/"},
  };
  for (const auto& c : cases) EXPECT_EQ(webdav::join_webdav_url(c.base, c.path), c.joined) << c.base << " + " << c.path;
}

TEST(WebDavClient, StoresReadsAndStatsTheDocumentCreatingItsFolder) {
  DavServer dav;
  // The trailing slash checks both uses of the account's URL: the account test asks for "/dav/",
  // while joined document paths must not get a double slash.
  const auto me = account(dav.url() + "/");
  EXPECT_TRUE(webdav::test_account(me, std::nullopt));
  EXPECT_FALSE(webdav::get_document(me, std::nullopt, "/QirvoPlayer/QirvoPlayerBackup.json"));
  EXPECT_FALSE(webdav::stat_document(me, std::nullopt, "/QirvoPlayer/QirvoPlayerBackup.json").exists);

  // The non-ASCII title shows that the text is stored and read back byte for byte.
  const std::string text = "{\"version\":1,\"musicSheets\":[{\"title\":\"默认收藏\"}]}";
  webdav::put_document(me, std::nullopt, "/QirvoPlayer/QirvoPlayerBackup.json", text);
  EXPECT_EQ(dav.document("/dav/QirvoPlayer/QirvoPlayerBackup.json"), text);
  // The folder exists now: its MKCOL gets 405 and the PUT still goes.
  webdav::put_document(me, std::nullopt, "/QirvoPlayer/QirvoPlayerBackup.json", text + " ");

  // Leaves out the leading slash on purpose; the request list below shows the same target for both
  // spellings.
  auto got = webdav::get_document(me, std::nullopt, "QirvoPlayer/QirvoPlayerBackup.json");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, text + " ");
  // The ETag keeps its quotes, so it can be sent back unchanged in If-Match.
  EXPECT_EQ(got->etag, dav.etag("/dav/QirvoPlayer/QirvoPlayerBackup.json"));
  const auto stat = webdav::stat_document(me, std::nullopt, "/QirvoPlayer/QirvoPlayerBackup.json");
  EXPECT_TRUE(stat.exists);
  EXPECT_EQ(stat.etag, got->etag);

  const auto requests = dav.requests();
  // The exact list shows what is not sent as well: reads never create a folder, each upload sends
  // one MKCOL and one PUT, and the 405 to the second MKCOL causes no retry.
  EXPECT_EQ(methods_and_targets(requests),
            (std::vector<std::string>{"PROPFIND /dav/", "GET /dav/QirvoPlayer/QirvoPlayerBackup.json",
                                      "HEAD /dav/QirvoPlayer/QirvoPlayerBackup.json", "MKCOL /dav/QirvoPlayer",
                                      "PUT /dav/QirvoPlayer/QirvoPlayerBackup.json", "MKCOL /dav/QirvoPlayer",
                                      "PUT /dav/QirvoPlayer/QirvoPlayerBackup.json",
                                      "GET /dav/QirvoPlayer/QirvoPlayerBackup.json",
                                      "HEAD /dav/QirvoPlayer/QirvoPlayerBackup.json"}));
  // Depth 0 asks about the folder itself and not about its contents.
  EXPECT_EQ(requests[0].header("Depth"), "0");
  // Index 4 is the first PUT in the list above.
  EXPECT_EQ(requests[4].header("Content-Type"), "application/json; charset=utf-8");
}

TEST(WebDavClient, AnswersEachStatusAsTheCommandsPromise) {
  DavServer dav;
  const auto me = account(dav.url());
  // A wrong password is a false test, not an error.
  EXPECT_FALSE(webdav::test_account(account(dav.url(), "wrong"), std::nullopt));
  // A folder that is not there also counts as a failed test and not as an error.
  EXPECT_FALSE(webdav::test_account(account(dav.url("/missing")), std::nullopt));
  // Only the parent is created: a missing grandparent fails the PUT with the server's status.
  EXPECT_EQ(failure_of([&] { webdav::put_document(me, std::nullopt, "/a/b/c.json", "{}"); }),
            "WebDAV PUT failed: HTTP 409");
  // The MKCOL for "/dav/a/b" was answered 409 because "/dav/a" is missing. The PUT was sent all
  // the same, and its status is the one reported.
  EXPECT_EQ(methods_and_targets(dav.requests()).back(), "PUT /dav/a/b/c.json");
  EXPECT_EQ(failure_of([&] { webdav::get_document(account(dav.url(), "wrong"), std::nullopt, "/x.json"); }),
            "WebDAV GET failed: HTTP 401");
  EXPECT_EQ(failure_of([&] { webdav::stat_document(account(dav.url(), "wrong"), std::nullopt, "/x.json"); }),
            "WebDAV HEAD failed: HTTP 401");

  // A one-segment path sends no MKCOL.
  const size_t before = dav.requests().size();
  webdav::put_document(me, std::nullopt, "/top.json", "{}");
  // One more request than before is the PUT alone; the parent of "/top.json" is the account's own
  // folder.
  EXPECT_EQ(methods_and_targets(dav.requests()).size(), before + 1);
  EXPECT_EQ(dav.document("/dav/top.json"), "{}");
}

TEST(WebDavClient, AnEmptyPasswordStillSendsTheAccount) {
  DavServer dav;
  dav.password = "";
  EXPECT_TRUE(webdav::test_account(account(dav.url(), ""), std::nullopt));
  // The encoded text is "alice:", with the colon kept, so an empty password is still a password
  // and the header is not left out.
  EXPECT_EQ(dav.requests().at(0).header("Authorization"), "Basic " + base64(std::string(kUser) + ":"));
}

TEST(WebDavClient, ConditionalUploadsRefuseAMovedDocument) {
  DavServer dav;
  const auto me = account(dav.url());
  const std::string path = "/QirvoPlayer/QirvoPlayerBackup.json";
  webdav::put_document(me, std::nullopt, path, "first", {.if_none_match_any = true});
  // Another device wrote in between: neither precondition holds.
  const std::string seen = dav.etag("/dav" + path);
  dav.put_document("/dav" + path, "theirs");
  EXPECT_EQ(failure_of([&] { webdav::put_document(me, std::nullopt, path, "mine", {.if_match = seen}); }),
            "WebDAV PUT failed: HTTP 412");
  EXPECT_EQ(failure_of([&] { webdav::put_document(me, std::nullopt, path, "mine", {.if_none_match_any = true}); }),
            "WebDAV PUT failed: HTTP 412");
  // Neither refused upload touched the document.
  EXPECT_EQ(dav.document("/dav" + path), "theirs");
  const std::string current = dav.etag("/dav" + path);
  // The ETag was fetched after the other device's write, so the condition holds and the upload
  // replaces it.
  webdav::put_document(me, std::nullopt, path, "mine", {.if_match = current});
  EXPECT_EQ(dav.document("/dav" + path), "mine");
  EXPECT_EQ(dav.requests().back().header("If-Match"), current);
}

TEST(WebDavClient, TransportFailuresSayWhatHappenedAndNothingOfTheAccount) {
  // A port nobody listens on: bind one, learn its number, close it.
  std::string closed_url;
  {
    // The server is a temporary and is destroyed at the end of this statement, which leaves a URL
    // whose port has just been closed.
    closed_url = FixtureServer([](FixtureExchange& x) { x.respond(200, {}, ""); }).url("/dav");
  }
  const std::string port =
      closed_url.substr(closed_url.rfind(':') + 1, closed_url.find("/dav") - closed_url.rfind(':') - 1);
  const std::string with_user_info = "http://alice:" + std::string(kPassword) + "@" + closed_url.substr(7);
  struct Case {
    std::string url;
    std::string password;
    std::string text;
  } cases[] = {
      {closed_url, kPassword, "无法连接 WebDAV 服务器 127.0.0.1：连接被拒绝或无法到达，请检查地址、端口和网络"},
      {with_user_info, kPassword, "无法连接 WebDAV 服务器 127.0.0.1：连接被拒绝或无法到达，请检查地址、端口和网络"},
      // A one-letter password leaves the text whole ("port", not "***ort").
      {closed_url, "p", "无法连接 WebDAV 服务器 127.0.0.1：连接被拒绝或无法到达，请检查地址、端口和网络"},
      {"ftp://127.0.0.1/dav", kPassword, "WebDAV 地址无效，请填写以 http:// 或 https:// 开头的完整地址"},
      {"not a url", kPassword, "WebDAV 地址无效，请填写以 http:// 或 https:// 开头的完整地址"},
  };
  // Texts are compared whole, so any trace of the user name or the password would fail the
  // comparison. The port gets its own check, which names the leak directly.
  for (const auto& c : cases) {
    webdav::Account a = account(c.url);
    a.password = c.password;
    const std::string text = failure_of([&] { webdav::get_document(a, std::nullopt, "/a.json"); });
    EXPECT_EQ(text, c.text) << c.url;
    EXPECT_EQ(text.find(port), std::string::npos) << text;
  }
}

TEST(WebDavClient, AStalledServerIsATimeOut) {
  // Sends 12 of the promised 100000 bytes and then goes quiet. The loop ends when the client hangs
  // up or the server is stopping, so the handler does not outlast the test.
  FixtureServer stalling([](FixtureExchange& x) {
    x.write_head(200, {{"Content-Length", "100000"}});
    x.write("{\"version\":1");
    while (!x.client_closed() && !x.stopping()) std::this_thread::sleep_for(20ms);
  });
  webdav::Limits limits;
  // Shortens the wait for a transfer that has gone quiet, so the test need not sit through the
  // default.
  limits.low_speed_time = 1s;
  const std::string text =
      failure_of([&] { webdav::get_document(account(stalling.url("/dav")), std::nullopt, "/a.json", limits); });
  EXPECT_EQ(text, "连接 WebDAV 服务器 127.0.0.1 超时，请检查网络后重试");

  // The overall cap holds even for a server that trickles above the speed floor.
  limits = {};
  // The reset above puts low_speed_time back to its default, so the total is the only limit this
  // call changes.
  limits.total = 300ms;
  const std::string capped =
      failure_of([&] { webdav::get_document(account(stalling.url("/dav")), std::nullopt, "/a.json", limits); });
  EXPECT_EQ(capped, "连接 WebDAV 服务器 127.0.0.1 超时，请检查网络后重试");
}

TEST(WebDavClient, ALargeDocumentIsRefused) {
  DavServer dav;
  // Placed in the store directly. Its 4096 bytes are four times the limit of 1024 set below.
  dav.put_document("/dav/big.json", std::string(4096, 'x'));
  webdav::Limits limits;
  limits.max_body = 1024;
  // The message says 1 MB although this call's limit is 1024 bytes: the text is fixed and does not
  // follow max_body.
  EXPECT_EQ(failure_of([&] { webdav::get_document(account(dav.url()), std::nullopt, "/big.json", limits); }),
            "远程备份超过 1 MB，已停止下载");
}

TEST(WebDavClient, RedirectsKeepTheMethodAndTheAccountAtHome) {
  DavServer dav;
  // A second server on its own port is another origin, even though its address is the same.
  FixtureServer elsewhere([](FixtureExchange& x) { x.respond(200, {}, "elsewhere"); });
  dav.away = elsewhere.url("/doc");
  auto front = [&](std::string_view path) { return dav.url(path); };
  // A one-segment path, so the uploads below send no MKCOL and the PUT is the only request that
  // meets the redirect.
  const std::string path = "/doc.json";
  // 307 and 308 carry a PUT with its body; 301 does not, and is its answer.
  webdav::put_document(account(front("/r307")), std::nullopt, path, "via 307");
  EXPECT_EQ(dav.document("/dav/doc.json"), "via 307");
  webdav::put_document(account(front("/r308")), std::nullopt, path, "via 308");
  EXPECT_EQ(dav.document("/dav/doc.json"), "via 308");
  EXPECT_EQ(failure_of([&] { webdav::put_document(account(front("/r301")), std::nullopt, path, "lost"); }),
            "WebDAV PUT failed: HTTP 301");
  // The refused upload left no trace: "lost" was not stored, and neither was an empty body.
  EXPECT_EQ(dav.document("/dav/doc.json"), "via 308");
  // A GET follows 301 and 302; PROPFIND keeps its method.
  EXPECT_EQ(webdav::get_document(account(front("/r302")), std::nullopt, path)->content, "via 308");
  // "/r301" has nothing after the status, so its Location is "/dav", a folder that PROPFIND finds.
  EXPECT_TRUE(webdav::test_account(account(front("/r301")), std::nullopt));
  EXPECT_EQ(dav.requests().back().method, "PROPFIND");

  // Another origin (another port) is reached without the account.
  EXPECT_EQ(webdav::get_document(account(front("/away")), std::nullopt, "")->content, "elsewhere");
  EXPECT_FALSE(elsewhere.requests().at(0).has_header("Authorization"));
  // The last request this server saw is the one for "/away", and it did carry the account. The
  // header was therefore dropped when the redirect left for the other origin.
  EXPECT_TRUE(dav.requests().back().has_header("Authorization"));

  // Each answer leads to the same place, so the call can end only through the client's limit of
  // ten.
  EXPECT_EQ(failure_of([&] { webdav::get_document(account(front("/loop")), std::nullopt, ""); }),
            "WebDAV 服务器的跳转超过 10 次，已停止");
}

TEST(WebDavClient, AnUntrustedCertificateFails) {
  testing::TempHome home;
  const test::TlsFiles tls = test::make_test_ca(home.root() / "tls");
  FixtureServer secure([&](FixtureExchange& x) { x.respond(200, {}, "{}"); }, "127.0.0.1", &tls);
  // The test CA is not trusted by the program: the certificate fails.
  EXPECT_EQ(failure_of([&] { webdav::get_document(account(secure.url("/dav")), std::nullopt, "/a.json"); }),
            "WebDAV 服务器 127.0.0.1 的安全连接（TLS）失败：证书不受信任或与地址不符");
  // The handshake failed before any HTTP request was sent, so the account never left the client.
  EXPECT_TRUE(secure.requests().empty());
}

TEST(WebDavClient, GoesThroughTheConfiguredProxy) {
  if (!testing::TinyproxyProcess::available()) FAIL() << "tinyproxy is not installed (scripts/install.sh installs it)";
  testing::TinyproxyProcess proxy({"qirvo", "proxy-pass.1"});
  DavServer dav("127.0.0.2");  // not on the direct list
  HttpClientProxy settings{"http://127.0.0.1:" + std::to_string(proxy.port()), "qirvo", "proxy-pass.1",
                           "localhost,127.0.0.1"};
  webdav::put_document(account(dav.url()), settings, "/QirvoPlayer/b.json", "{}");
  EXPECT_EQ(dav.document("/dav/QirvoPlayer/b.json"), "{}");
  EXPECT_NE(proxy.log().find("127.0.0.2"), std::string::npos);

  // A proxy that does not answer fails the call: no direct attempt.
  const size_t seen = dav.requests().size();
  HttpClientProxy dead = settings;
  dead.url = "http://127.0.0.1:1";
  EXPECT_NE(failure_of([&] { webdav::get_document(account(dav.url()), dead, "/QirvoPlayer/b.json"); }), "(no failure)");
  EXPECT_EQ(dav.requests().size(), seen);
}

TEST(WebDavCommands, AnswerInTheirWireForm) {
  testing::TempHome home;
  testing::TestApp app;
  CommandTable table;
  register_webdav_commands(table);
  DavServer dav;
  const Json who = {{"url", dav.url()}, {"username", kUser}, {"password", kPassword}};
  // Copies the account's arguments and adds the command's own, so "who" stays the same for every
  // call; a key present in both takes the value from "extra".
  auto with = [&](Json extra) {
    Json args = who;
    args.update(extra);
    return args;
  };
  const std::string path = "/QirvoPlayer/QirvoPlayerBackup.json";
  EXPECT_EQ(test::call(table, app, "webdav_test", who).text, "true");
  // A missing document is the JSON value null, which a caller can tell from an empty document.
  EXPECT_EQ(test::call(table, app, "webdav_get", with({{"path", path}})).text, "null");
  EXPECT_EQ(test::call(table, app, "webdav_stat", with({{"path", path}})).json(),
            (Json{{"exists", false}, {"etag", nullptr}}));
  EXPECT_EQ(
      test::call(table, app, "webdav_put", with({{"path", path}, {"content", "{\"a\":\"é\"}"}, {"ifNoneMatch", "*"}}))
          .text,
      "true");
  // The reply is a JSON string that holds the document's text, not the parsed document, so it is
  // compared with a string.
  EXPECT_EQ(test::call(table, app, "webdav_get", with({{"path", path}})).json(), "{\"a\":\"é\"}");
  // The ETag's line, then the document as it is.
  const Json got = test::call(table, app, "webdav_get", with({{"path", path}, {"withEtag", true}})).json();
  // The first line is the ETag encoded as a JSON string, so its own quotes are escaped, and
  // everything after the first newline is the document, not encoded again.
  EXPECT_EQ(got, Json(dav.etag("/dav" + path)).dump() + "\n{\"a\":\"é\"}");

  const auto conflict =
      test::call(table, app, "webdav_put", with({{"path", path}, {"content", "x"}, {"ifMatch", "\"old\""}}));
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.text, "WebDAV PUT failed: HTTP 412");
  const auto refused =
      test::call(table, app, "webdav_put", with({{"path", path}, {"content", "x"}, {"ifNoneMatch", "abc"}}));
  EXPECT_FALSE(refused.ok);
  // A value other than "*" is turned down with a message that names the argument.
  EXPECT_NE(refused.text.find("ifNoneMatch"), std::string::npos);
  // Neither the conflicting nor the refused upload changed what the first one stored.
  EXPECT_EQ(dav.document("/dav" + path), "{\"a\":\"é\"}");
}

}  // namespace
}  // namespace qirvo
