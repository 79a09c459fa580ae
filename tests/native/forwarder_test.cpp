/*
 * Exercises a loopback HTTP forwarder, from its parsing and address rules up to whole transfers
 * through a running server. The grammar and policy tests call free functions with tables of input
 * and expected output. The server tests run a ForwarderServer on its own thread, usually put a
 * fixture server behind it as the upstream, and compare what the client received with what the
 * upstream saw and what the log recorded. Log events are matched to a request by the diagnosticId
 * in its URL. A server has to be started before its port can go into a URL, and stopped before its
 * thread is joined.
 */
#include "commands/forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>
#include <tuple>
#include <variant>

#include "forwarder/forwarder_protocol.h"
#include "forwarder/forwarder_server.h"
#include "forwarder/forwarder_state.h"
#include "forwarder/local_file.h"
#include "http/public_target.h"
#include "support/http_fixture_client.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using forwarder::ForwarderConfig;
using forwarder::ForwarderServer;
using test::FixtureExchange;
using test::FixtureServer;

// --- grammar -----------------------------------------------------------------

TEST(ForwarderGrammar, PercentDecoding) {
  // A plus becomes a space, and an escape that is cut short or not hexadecimal stays as typed, so
  // "%2" at the end survives. A decoded byte that is not valid UTF-8 turns into U+FFFD: "%ff"
  // gives the three bytes EF BF BD.
  const std::pair<const char*, const char*> cases[] = {
      {"a+b%20c%2", "a b c%2"}, {"%zz", "%zz"}, {"%e4%b8%ad", "\xE4\xB8\xAD"},
      {"%ff", "\xEF\xBF\xBD"},  {"%", "%"},     {"%4", "%4"},
      {"%41%4a", "AJ"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(forwarder::percent_decode_component(in), out) << in;
}

TEST(ForwarderGrammar, QueryKeysAndDiagnosticId) {
  // The empty piece between the two ampersands is skipped, and the later of two equal keys wins,
  // so url reads as b.
  auto q = forwarder::parse_forwarder_query("/x?url=a&&flag&url=b");
  EXPECT_EQ(q["url"], "b");
  EXPECT_EQ(q["flag"], "");
  EXPECT_TRUE(forwarder::parse_forwarder_query("/no-query").empty());

  const std::string hundred(100, 'a');
  // The limit is 100 characters, tested on both sides with 100 and 101. Colon and hyphen are
  // allowed, underscore and dot are not, and an empty id counts as valid.
  const std::pair<std::string, bool> ids[] = {{hundred, true}, {hundred + "a", false}, {"abc:1-2", true},
                                              {"a_b", false},  {"a.b", false},         {"", true}};
  for (const auto& [id, valid] : ids) {
    forwarder::QueryMap m{{"diagnosticId", id}};
    EXPECT_EQ(forwarder::valid_diagnostic_id(m).has_value(), valid) << id;
  }
}

TEST(ForwarderGrammar, CallerHeaders) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The headers arrive as JSON text inside one query parameter, so each case wraps its text in a
  // query map of its own.
  auto headers = [](const char* json) { return forwarder::caller_headers({{"headers", json}}); };
  // Names come out in lower case. Host and Range are dropped whatever their case, and so is X,
  // because its JSON escape decodes to a real line break that would split the header block.
  EXPECT_EQ(headers(R"({"Referer":"r","Host":"h","RANGE":"bytes=0-","X":"a\nb"})"), (H{{"referer", "r"}}));
  // One value that is not a string empties the whole list, including the valid Referer before it.
  EXPECT_EQ(headers(R"({"Referer":"r","N":1})"), H{});
  EXPECT_EQ(headers("not json"), H{});
  // Text after the closing brace makes the JSON invalid as a whole, so the valid object in front
  // of it is not used.
  EXPECT_EQ(headers(R"({"a":"1"} x)"), H{});
  // The order of the JSON object is kept, with b before a, and a header with an empty value is
  // still a header.
  EXPECT_EQ(headers(R"({"Cookie":"","B":"2","A":"1"})"), (H{{"cookie", ""}, {"b", "2"}, {"a", "1"}}));
}

TEST(ForwarderGrammar, RangeShownInLog) {
  EXPECT_EQ(forwarder::sanitize_range_value("bytes=0-"), "bytes=0-");
  // A value that is too long, or that has something trailing after the range, yields nothing at
  // all and is not shortened.
  EXPECT_FALSE(forwarder::sanitize_range_value(std::string(200, '1')));
  EXPECT_FALSE(forwarder::sanitize_range_value("bytes=0-;x"));
}

TEST(ForwarderGrammar, ByteRangesOfALocalFile) {
  using forwarder::ByteSpan;
  using forwarder::RangeAnswer;
  using forwarder::Unsatisfiable;
  using forwarder::WholeFile;
  // Spans are inclusive at both ends. With 10 bytes, "-3" starts at 10 - 3 = 7 and ends at 9,
  // "-30" is held at 0, and "8-100" is clipped to 9. A start at or past the end, a suffix of zero
  // or an empty file is unsatisfiable. A reversed range, several ranges, another unit or a
  // malformed value is ignored and gives the whole file.
  const std::tuple<const char*, std::uint64_t, RangeAnswer> cases[] = {
      {"bytes=2-5", 10, ByteSpan{2, 5}},  {"bytes=2-", 10, ByteSpan{2, 9}},     {"bytes=-3", 10, ByteSpan{7, 9}},
      {"bytes=-30", 10, ByteSpan{0, 9}},  {"bytes=8-100", 10, ByteSpan{8, 9}},  {"Bytes= 0-0", 10, ByteSpan{0, 0}},
      {"bytes=10-", 10, Unsatisfiable{}}, {"bytes=10-12", 10, Unsatisfiable{}}, {"bytes=-0", 10, Unsatisfiable{}},
      {"bytes=0-", 0, Unsatisfiable{}},   {"bytes=5-2", 10, WholeFile{}},       {"bytes=0-1,4-5", 10, WholeFile{}},
      {"items=0-1", 10, WholeFile{}},     {"bytes=a-", 10, WholeFile{}},        {"bytes=-", 10, WholeFile{}},
      {"bytes=1", 10, WholeFile{}},
  };
  for (const auto& [header, size, expected] : cases) {
    auto got = forwarder::resolve_byte_range(header, size);
    // The index tells which kind of answer was chosen. Only a ByteSpan carries positions, so only
    // that kind is compared further.
    EXPECT_EQ(got.index(), expected.index()) << header;
    if (auto* span = std::get_if<ByteSpan>(&expected)) {
      EXPECT_EQ(std::get<ByteSpan>(got), *span) << header;
    }
  }
  // The extension is matched without regard to case and taken from the last path component, so the
  // dot in the folder name "/a.mp3" does not make "b" an audio file.
  EXPECT_STREQ(forwarder::local_media_type("/a/b.FLAC"), "audio/flac");
  EXPECT_STREQ(forwarder::local_media_type("/a/b.opus"), "audio/ogg");
  EXPECT_STREQ(forwarder::local_media_type("/a.mp3/b"), "application/octet-stream");
}

// --- public-target policy ------------------------------------------------------

TEST(ForwarderPolicy, AddressTable) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"100.128.0.1", true},
      {"172.32.0.1", true},
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      {"0.1.2.3", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.168.0.1", false},
      {"198.18.0.1", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"fc00::1", false},
      {"fd12::1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      // IPv6 forms that carry an IPv4 address are judged by that address.
      {"::ffff:192.168.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:8.8.8.8", true},  // translated
      {"::127.0.0.1", false},
      {"::8.8.8.8", true},  // compatible
      {"64:ff9b::10.0.0.1", false},
      {"64:ff9b::8.8.8.8", true},  // NAT64
      {"2002:c0a8:1::1", false},
      {"2002:0808:0808::1", true},  // 6to4
  };
  for (auto [text, expected] : cases) {
    auto ip = forwarder::parse_ip_literal(text);
    // Stops the test on a literal that does not parse, because the next line dereferences the
    // result.
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(forwarder::is_public_ip(*ip), expected) << text;
  }
}

TEST(ForwarderPolicy, ResolvedAddressLists) {
  // Dereferences without a check, so it may only be given literals that parse.
  auto ip = [](const char* text) { return *forwarder::parse_ip_literal(text); };
  // One non-public address is enough to condemn the list, even next to a public one, because a
  // connection could go to either. An address embedded in IPv6 form counts the same way.
  EXPECT_TRUE(forwarder::has_non_public_address({ip("8.8.8.8"), ip("10.0.0.1")}));
  EXPECT_TRUE(forwarder::has_non_public_address({ip("2606:4700::1111"), ip("::ffff:127.0.0.1")}));
  EXPECT_FALSE(forwarder::has_non_public_address({ip("8.8.8.8"), ip("2606:4700::1111")}));
}

TEST(ForwarderPolicy, UrlForms) {
  const char* refused[] = {
      "http://127.0.0.1/a",           "http://10.1.2.3/",    "http://[::1]/",   "http://[fe80::1]/",
      "http://[::ffff:192.168.0.1]/", "http://localhost./x", "http://a.LOCAL/", "http://printer.localdomain/",
      "http://user@8.8.8.8/",         "http://:pw@8.8.8.8/", "http://0x7f.1/",  "http://x.localhost/",
      "http://[64:ff9b::a00:1]/",
  };
  for (const char* url : refused)
    EXPECT_TRUE(std::holds_alternative<forwarder::TargetRefusal>(forwarder::check_public_target(url))) << url;
  // std::monostate means the check found nothing to object to. An explicit port, here 8443, is no
  // reason to refuse.
  const char* literal_ok[] = {"http://100.63.255.255/", "http://100.128.0.1/", "http://172.32.0.1/",
                              "https://[2001:db8::1]:8443/"};
  for (const char* url : literal_ok)
    EXPECT_TRUE(std::holds_alternative<std::monostate>(forwarder::check_public_target(url))) << url;
}

// --- the server ------------------------------------------------------------------

class ForwarderTest : public ::testing::Test {
 protected:
  // Binds on the calling thread and starts serve() only afterwards, so port() is ready for
  // building URLs when this returns. bind() returns something that tests false on success. If it
  // fails, the assertion leaves this method before a thread is started.
  void start(ForwarderConfig config = {}) {
    server_ = std::make_unique<ForwarderServer>(config, token_);
    ASSERT_FALSE(server_->bind());
    thread_ = std::thread([this] { server_->serve(); });
  }
  // stop() comes first because join() waits for serve() to return. The joinable check covers a
  // test that never started the server or has already joined the thread, and destroying a thread
  // that is still joinable would end the process.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  void write_config(const std::string& json) { testing::write_file(home_.app_dir() / "app-config.json", json); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/"; }
  // The target is encoded so that its own question marks and ampersands stay inside the url value.
  // The extra text is appended as it is: it has to start with an ampersand and be encoded already.
  std::string url_for(const std::string& target, const std::string& extra = {}) const {
    return base() + "?url=" + test::form_encode(target) + extra + "&token=" + token_;
  }
  // Polls because an event can be logged after the client already has its answer. It waits up to
  // 300 times 10 ms, about 3 seconds, and then returns whatever is there, so the caller's check on
  // the size reports the failure.
  static std::vector<Json> wait_events(const std::string& event, const std::string& id, size_t count = 1) {
    for (int i = 0; i < 300; ++i) {
      auto found = test::log_events(event, id);
      if (found.size() >= count) return found;
      std::this_thread::sleep_for(10ms);
    }
    return test::log_events(event, id);
  }

  // Declared first and so destroyed last: the temporary home outlives the server and its thread.
  testing::TempHome home_;
  // Fixed, so that tests can put it in URLs, derive near misses from it and search the log for it.
  std::string token_ = "0123456789abcdef0123456789abcdef";
  std::unique_ptr<ForwarderServer> server_;
  std::thread thread_;
};

// Follows one range request through all three views: the answer to the client, the request at the
// upstream and the events in the log.
TEST_F(ForwarderTest, RangeIsForwardedWithTheSourceHeaders) {
  FixtureServer upstream([](FixtureExchange& ex) {
    // The answer mixes headers the client needs for seeking with two that must not get through,
    // Set-Cookie and X-Secret.
    ex.respond(206,
               {{"Content-Type", "audio/mpeg"},
                {"Content-Range", "bytes 2-5/10"},
                {"Accept-Ranges", "bytes"},
                {"ETag", "\"v1\""},
                {"Set-Cookie", "s=1"},
                {"X-Secret", "no"}},
               "2345");
  });
  start();
  // Host is included to be dropped: the upstream must see the host of the target URL and not this
  // value.
  const std::string headers = R"({"Referer":"https://music.example/","User-Agent":"UA/1","Host":"evil"})";
  auto r = test::fetch(
      url_for(upstream.url("/song.mp3"), "&headers=" + test::form_encode(headers) + "&diagnosticId=range-1"),
      {.headers = {"Range: bytes=2-5"}});
  ASSERT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "2345");
  EXPECT_EQ(r.header("content-range"), "bytes 2-5/10");
  EXPECT_EQ(r.header("content-length"), "4");
  EXPECT_EQ(r.header("etag"), "\"v1\"");
  EXPECT_EQ(r.header("access-control-allow-origin"), "qirvo://localhost");
  EXPECT_FALSE(r.has_header("set-cookie"));
  EXPECT_FALSE(r.has_header("x-secret"));

  auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/song.mp3");
  EXPECT_EQ(seen[0].header("range"), "bytes=2-5");
  EXPECT_EQ(seen[0].header("referer"), "https://music.example/");
  EXPECT_EQ(seen[0].header("user-agent"), "UA/1");
  // The Host header follows the target's address and port, so the caller's "evil" has not replaced
  // it.
  EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(upstream.port()));

  auto request = wait_events("forwarder-request", "range-1");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0]["fields"]["range"], "bytes=2-5");
  // The request did not ask for publicOnly, which is why a loopback upstream is allowed here.
  EXPECT_EQ(request[0]["fields"]["publicOnly"], false);
  auto response = wait_events("forwarder-response", "range-1");
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0]["fields"]["status"], 206);
  EXPECT_EQ(response[0]["fields"]["contentRange"], "bytes 2-5/10");
  EXPECT_EQ(response[0]["fields"]["acceptRanges"], "bytes");
  auto end = wait_events("forwarder-stream-end", "range-1");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["level"], "info");
  // Four bytes are the body "2345", the part that was asked for, and not the full size of 10 named
  // in Content-Range.
  EXPECT_EQ(end[0]["fields"]["bytesRead"], 4);
  EXPECT_EQ(end[0]["fields"]["eof"], true);
  // The token never reaches the log.
  for (const auto& e : test::read_native_log()) EXPECT_EQ(e.dump().find(token_), std::string::npos);
}

TEST_F(ForwarderTest, RefusalsBeforeAnythingIsFetched) {
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, "x"); });
  start();
  // Left without a token, so that the rows below can add none, a wrong one or one that is too
  // long.
  const std::string target = "?url=" + test::form_encode(upstream.url("/"));
  struct Case {
    std::string url;
    std::vector<std::string> headers;
    std::string method;
    long status;
    std::string body;
  };
  // The wrong token keeps the right length of 32 by losing its first character and gaining a 0.
  // The longer one has the right token as its prefix, so a comparison that stopped at the token's
  // length would accept it. A Host of localhost is refused even with the right port.
  const Case cases[] = {
      {base() + target, {}, "GET", 403, "forbidden"},                                       // no token
      {base() + target + "&token=" + token_.substr(1) + "0", {}, "GET", 403, "forbidden"},  // wrong token
      {base() + target + "&token=" + token_ + "0", {}, "GET", 403, "forbidden"},            // longer token
      {url_for(upstream.url("/")), {"Host: music.example"}, "GET", 403, "forbidden"},
      {url_for(upstream.url("/")), {"Host: localhost:" + std::to_string(server_->port())}, "GET", 403, "forbidden"},
      {url_for(upstream.url("/")), {}, "POST", 405, "method not allowed"},
      {url_for(upstream.url("/")), {}, "OPTIONS", 405, "method not allowed"},
      {base() + "?url=&token=" + token_, {}, "GET", 400, "missing url parameter"},
      {base() + "?token=" + token_, {}, "GET", 400, "missing url parameter"},
      {url_for("ftp://127.0.0.1/a"), {}, "GET", 400, "target url must use HTTP(S)"},
      {url_for("/relative"), {}, "GET", 400, "target url must use HTTP(S)"},
  };
  for (const auto& c : cases) {
    auto r = test::fetch(c.url, {.method = c.method, .headers = c.headers});
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.body, c.body) << c.url;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(r.header("access-control-allow-origin"), "qirvo://localhost");
  }
  // Status and body alone would not prove this: none of the refused requests may have reached the
  // upstream.
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ForwarderTest, LocalFilesAreServedWithRanges) {
  start();
  // Every byte value, so a shifted or truncated range shows.
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i & 0xff));
  // Spaces and CJK characters in both the folder and the file name make the path depend on correct
  // encoding and decoding.
  const auto dir = home_.root() / "音乐 files";
  const auto song = dir / "晴天 live.flac";
  testing::write_file(song, bytes);
  // A folder whose name looks like a song, for the case below where the path exists but is not a
  // file.
  std::filesystem::create_directories(dir / "folder.mp3");
  auto file_url = [&](const std::filesystem::path& path, bool with_token = true) {
    return base() + "?file=" + test::form_encode(path.string()) + (with_token ? "&token=" + token_ : "");
  };
  // Makes sure the URL really carries escapes, since E6 99 B4 is the UTF-8 form of the first
  // character of the file name. Otherwise the fetches below would not test decoding.
  ASSERT_NE(file_url(song).find("%E6%99%B4"), std::string::npos);

  auto whole = test::fetch(file_url(song));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.header("content-length"), "300");
  EXPECT_EQ(whole.header("content-type"), "audio/flac");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("access-control-allow-origin"), "qirvo://localhost");
  EXPECT_FALSE(whole.has_header("content-range"));

  struct Case {
    const char* range;
    // Both ends are inclusive, so the length is last - first + 1: "10-19" is 10 bytes.
    std::size_t first, last;
  };
  // The file has 300 bytes, so the last offset is 299. A suffix of 7 starts at 300 - 7 = 293, and
  // an end of 9999 is clipped to 299.
  for (const Case c : {Case{"bytes=10-19", 10, 19}, Case{"bytes=290-", 290, 299}, Case{"bytes=-7", 293, 299},
                       Case{"bytes=0-9999", 0, 299}}) {
    auto r = test::fetch(file_url(song), {.headers = {std::string("Range: ") + c.range}});
    EXPECT_EQ(r.status, 206) << c.range;
    EXPECT_EQ(r.body, bytes.substr(c.first, c.last - c.first + 1)) << c.range;
    EXPECT_EQ(r.header("content-range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/300")
        << c.range;
    EXPECT_EQ(r.header("content-length"), std::to_string(c.last - c.first + 1)) << c.range;
  }

  // Offset 300 is one past the last byte. The answer still names the full size, so a client can
  // correct its range.
  auto beyond = test::fetch(file_url(song), {.headers = {"Range: bytes=300-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("content-range"), "bytes */300");

  // HEAD gives the headers a GET with the same range would get: bytes 0 to 99 announce a length of
  // 100, with no body sent.
  auto head = test::fetch(file_url(song), {.method = "HEAD", .headers = {"Range: bytes=0-99"}});
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), "100");
  EXPECT_EQ(head.body, "");

  // A relative path is a bad request and gets 400, while an absolute path that leads to no regular
  // file gets 404.
  const std::pair<std::string, long> refused[] = {
      {file_url(song, false), 403},          // no token
      {file_url(dir / "missing.mp3"), 404},  // no such file
      {file_url(dir / "folder.mp3"), 404},   // a folder
      {base() + "?file=relative.mp3&token=" + token_, 400},
  };
  for (const auto& [url, status] : refused) {
    auto r = test::fetch(url);
    EXPECT_EQ(r.status, status) << url;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=UTF-8") << url;
  }
}

TEST_F(ForwarderTest, TargetsAreReadByTheUrlStandard) {
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, ex.request().target); });
  start();
  const std::string base_url = upstream.url("/");
  // A space, CJK text and a backslash, as a source script would hand them.
  auto r = test::fetch(url_for(base_url + "歌\\a b.mp3?name=晴天#t=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "/%E6%AD%8C/a%20b.mp3?name=%E6%99%B4%E5%A4%A9");
}

TEST_F(ForwarderTest, UrlGivenTwiceUsesTheSecond) {
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, ex.request().target); });
  start();
  auto r = test::fetch(base() + "?url=" + test::form_encode(upstream.url("/first")) +
                       "&url=" + test::form_encode(upstream.url("/second")) + "&token=" + token_);
  EXPECT_EQ(r.body, "/second");
}

TEST_F(ForwarderTest, PublicOnlyRefusesLocalTargets) {
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, "local"); });
  start();
  const std::string local = upstream.url("/");
  // The same upstream reached by name, so the policy has to catch the host name as well as the
  // literal address.
  const std::string named = "http://localhost:" + std::to_string(upstream.port()) + "/";
  for (const std::string& target : {local, named}) {
    auto r = test::fetch(url_for(target, "&publicOnly=1&diagnosticId=pub-1"));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "target url is not a public HTTP(S) address");
  }
  // Both refusals carry the same diagnosticId, hence two events under one id.
  EXPECT_EQ(wait_events("forwarder-rejected", "pub-1", 2).size(), 2u);
  EXPECT_TRUE(upstream.requests().empty());
  // Only "1" turns the policy on.
  for (const char* value : {"true", "01"}) {
    auto r = test::fetch(url_for(local, std::string("&publicOnly=") + value));
    EXPECT_EQ(r.status, 200) << value;
    EXPECT_EQ(r.body, "local");
  }
}

// A public-only request reaches a simulated service by its name, through
// redirects with relative locations, and reports the final address; a hop to
// a port the simulated services do not list is refused.
TEST_F(ForwarderTest, PublicOnlyReachesSimulatedServicesByName) {
  FixtureServer upstream([](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    // The relative location replaces the last path segment, so "/live.m3u8" leads to
    // "/v2/live.m3u8?s=1" on the same host.
    if (t == "/live.m3u8") return ex.respond(302, {{"Location", "v2/live.m3u8?s=1"}}, "");
    if (t == "/escape.m3u8") return ex.respond(302, {{"Location", "http://radio.example:8081/seg.ts"}}, "");
    ex.respond(200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, "#EXTM3U\nseg-1.ts\n");
  });
  // Lists the name for port 80 only and sends it to the fixture's real port. The redirect to port
  // 8081 of the same name therefore has no entry to go by.
  test::ScopedSimulatedServices seam(Json{{"hosts", {{"radio.example:80", upstream.port()}}}});
  start();
  auto live = test::fetch(url_for("http://radio.example/live.m3u8", "&publicOnly=1"));
  EXPECT_EQ(live.status, 200) << live.body;
  EXPECT_EQ(live.header("x-final-url"), "http://radio.example/v2/live.m3u8?s=1");
  // The upstream sees the public name and not the loopback address behind it. Port 80 is the
  // default for http, so no port is attached.
  EXPECT_EQ(upstream.requests().back().header("host"), "radio.example");

  auto escape = test::fetch(url_for("http://radio.example/escape.m3u8", "&publicOnly=1"));
  EXPECT_EQ(escape.status, 403);
  EXPECT_EQ(escape.body, "target url is not a public HTTP(S) address");
}

// A bare listener on [::1] (the fixture server speaks IPv4 only): counts the
// connections that reached it. None when the machine has no IPv6 loopback.
class Ipv6LoopbackListener {
 public:
  Ipv6LoopbackListener() {
    // Non-blocking, because accepted() relies on accept failing at once when no connection is
    // waiting.
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof addr;
    // The port is still zero in the address, so bind lets the kernel pick a free one, and
    // getsockname writes the chosen port back into the same structure.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(fd_);
      // Marks the listener as not ready and keeps the destructor from closing the descriptor a
      // second time.
      fd_ = -1;
      return;
    }
    port_ = ntohs(addr.sin6_port);
  }
  ~Ipv6LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  int port() const { return port_; }
  // Connections the kernel completed (they wait in the backlog until accepted).
  int accepted() {
    int count = 0;
    // Accepts and closes until accept fails, which is how an empty backlog shows on this socket.
    // The backlog is drained, so a second call counts only later arrivals.
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(c);
    return count;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What a source script (or a helper's resolver) may answer as a song address,
// fetched with the policy on: every form of this computer's address, directly
// or at the end of a redirect chain from a public name, is refused and no
// connection reaches the listener; the forwarder goes on serving public
// addresses afterwards. (Private ranges: the policy's own tables above; tests
// send nothing to them.)
TEST_F(ForwarderTest, PublicOnlySongAddressesNeverReachThisComputer) {
  FixtureServer hidden([](FixtureExchange& ex) { ex.respond(200, {{"Content-Type", "audio/mpeg"}}, "secret"); });
  Ipv6LoopbackListener hidden6;
  const std::string port = std::to_string(hidden.port());
  // Without an IPv6 loopback the IPv4 port stands in. The [::1] URLs stay well formed and must
  // still be refused.
  const std::string v6 = hidden6.ready() ? std::to_string(hidden6.port()) : port;
  FixtureServer cdn([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/ok.mp3") return ex.respond(200, {{"Content-Type", "audio/mpeg"}}, "public");
    if (t == "/chain") return ex.respond(302, {{"Location", "/chain-2"}}, "");
    // Dropping the leading slash turns "/chain-2" into "chain-2", so this hop leads to
    // "/to?chain-2", the third step of the chain.
    if (t == "/chain-2") return ex.respond(307, {{"Location", "http://cdn.example/to?" + t.substr(1)}}, "");
    // Has to come before the general "/to?" branch, which would otherwise take "chain-2" for a
    // host name.
    if (t == "/to?chain-2") return ex.respond(302, {{"Location", "http://[::1]:" + v6 + "/x.mp3"}}, "");
    // "/to?<address>": a redirect to that address on the hidden port.
    if (t.rfind("/to?", 0) == 0)
      return ex.respond(302, {{"Location", "http://" + t.substr(4) + ":" + port + "/x.mp3"}}, "");
    ex.respond(404, {}, "");
  });
  test::ScopedSimulatedServices seam(Json{{"hosts", {{"cdn.example:80", cdn.port()}}}});
  start();
  // The numeric forms are all the same address: 127.1 fills in the middle zeros, and 2130706433 is
  // 127 * 16777216 + 1. The cdn.example entries begin at an allowed public name and turn to this
  // computer only through a redirect, so every hop has to be checked, not just the first URL.
  const std::vector<std::string> refused = {
      "http://127.0.0.1:" + port + "/x.mp3",
      "http://localhost:" + port + "/x.mp3",
      "http://LocalHost.:" + port + "/x.mp3",
      "http://127.1:" + port + "/x.mp3",
      "http://2130706433:" + port + "/x.mp3",
      "http://0x7f.0.0.1:" + port + "/x.mp3",
      "http://[::ffff:127.0.0.1]:" + port + "/x.mp3",
      "http://[::127.0.0.1]:" + port + "/x.mp3",
      "http://[::1]:" + v6 + "/x.mp3",
      "http://[0:0:0:0:0:0:0:1]:" + v6 + "/x.mp3",
      "http://cdn.example/to?127.0.0.1",
      "http://cdn.example/to?localhost",
      "http://cdn.example/to?2130706433",
      "http://cdn.example/to?[::ffff:7f00:1]",
      "http://cdn.example/chain",
  };
  for (const auto& target : refused) {
    auto r = test::fetch(url_for(target, "&publicOnly=1"));
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "target url is not a public HTTP(S) address") << target;
  }
  EXPECT_TRUE(hidden.requests().empty());
  // Counts connections as well as requests, so that a connection opened and dropped before any
  // request was sent would show too.
  EXPECT_EQ(hidden.connections(), 0);
  if (hidden6.ready()) {
    EXPECT_EQ(hidden6.accepted(), 0);
  }
  auto ok = test::fetch(url_for("http://cdn.example/ok.mp3", "&publicOnly=1"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "public");
}

TEST_F(ForwarderTest, UpstreamStatusBodyAndFraming) {
  FixtureServer upstream([](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/missing") return ex.respond(404, {{"Content-Type", "text/html"}}, "<h1>gone</h1>");
    if (t == "/chunked") {
      // The length is not known in advance here, so the client must get chunked framing as well
      // and no Content-Length.
      ex.write_head(200, {{"Transfer-Encoding", "chunked"}});
      ex.write_chunk("hello ");
      ex.write_chunk("world");
      ex.end_chunks();
      return;
    }
    ex.respond(200, {{"Content-Type", "audio/flac"}}, "0123456789");
  });
  start();
  auto missing = test::fetch(url_for(upstream.url("/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<h1>gone</h1>");
  auto chunked = test::fetch(url_for(upstream.url("/chunked")));
  EXPECT_EQ(chunked.body, "hello world");
  EXPECT_EQ(chunked.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(chunked.has_header("content-length"));
  // Any path without its own branch gets the 10 byte answer. The forwarder reports that length for
  // a HEAD, although it asks the upstream with GET.
  auto head = test::fetch(url_for(upstream.url("/sized")), {.method = "HEAD"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "10");
  EXPECT_EQ(head.header("content-type"), "audio/flac");
  // The upstream is always asked with GET.
  for (const auto& req : upstream.requests()) EXPECT_EQ(req.method, "GET");
}

namespace {

// Bytes of a xorshift sequence in pieces of odd sizes: the same seed gives
// the same bytes, so the two ends compare digests without holding the body.
template <typename Each>
bool generate_pattern(std::uint64_t seed, std::uint64_t total, Each each) {
  // The seed must not be zero, because a xorshift state of zero stays zero for good.
  std::uint64_t state = seed;
  std::string piece;
  for (std::uint64_t sent = 0, round = 0; sent < total; ++round) {
    // Sizes cycle through seven steps from 40,000 to 40,000 + 6 * 13,331 = 119,986 bytes, and the
    // last piece is cut to what remains.
    piece.resize(std::min<std::uint64_t>(total - sent, 40'000 + (round % 7) * 13'331));
    // Each piece begins with a fresh 8 byte word, and what is left of the previous word is thrown
    // away. The bytes thus depend on the piece sizes too, so both ends need the same total as well
    // as the same seed.
    for (std::size_t i = 0; i < piece.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // Copies only what still fits: a piece of 53,331 bytes ends with 3 bytes of its last word.
      std::memcpy(piece.data() + i, &state, std::min<std::size_t>(8, piece.size() - i));
    }
    // The callback returns false to stop early, for instance when a write to the client fails.
    if (!each(piece)) return false;
    sent += piece.size();
  }
  return true;
}

struct Digest {
  // Owns the OpenSSL context and frees it with the matching function when the digest goes out of
  // scope.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  std::uint64_t bytes = 0;
  Digest() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void add(const char* data, std::size_t size) {
    EVP_DigestUpdate(ctx.get(), data, size);
    bytes += size;
  }
  // Finalises the context, so call it once and only after the last add().
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    std::string text;
    for (unsigned int i = 0; i < len; ++i)
      text += "0123456789abcdef"[out[i] >> 4], text += "0123456789abcdef"[out[i] & 15];
    return text;
  }
};

}  // namespace

// The forwarder gathers libcurl's pieces into larger writes: a large body,
// written by the upstream in pieces of odd sizes, still arrives byte for byte,
// with either framing.
TEST_F(ForwarderTest, LargeBodiesArriveByteIdentical) {
  // The two totals also serve as seeds, so the two bodies differ in content and not just in
  // length.
  constexpr std::uint64_t kSized = 200'000'000, kChunked = 30'000'000;
  FixtureServer upstream([&](FixtureExchange& ex) {
    const bool chunked = ex.request().target == "/chunked";
    // Gives up if the head cannot be written, since no body could follow.
    if (chunked ? !ex.write_head(200, {{"Transfer-Encoding", "chunked"}})
                : !ex.write_head(200, {{"Content-Length", std::to_string(kSized)}}))
      return;
    // A chunked body is closed with its end marker only after every piece went out, so a broken
    // transfer cannot pass for a complete one. A sized body needs no marker.
    if (generate_pattern(chunked ? kChunked : kSized, chunked ? kChunked : kSized,
                         [&](const std::string& piece) { return chunked ? ex.write_chunk(piece) : ex.write(piece); }) &&
        chunked)
      ex.end_chunks();
  });
  auto expected = [](std::uint64_t total) {
    Digest digest;
    // Has to use the same seed and total as the upstream handler, or the digests would never
    // agree.
    generate_pattern(total, total, [&](const std::string& piece) {
      digest.add(piece.data(), piece.size());
      return true;
    });
    return digest.hex();
  };
  const std::string sent_sized = expected(kSized), sent_chunked = expected(kChunked);
  start();
  // Uses libcurl directly so that the body is hashed as it arrives and 200 MB need not be held in
  // memory.
  for (const auto& [path, total, sent] :
       {std::tuple{"/sized", kSized, &sent_sized}, std::tuple{"/chunked", kChunked, &sent_chunked}}) {
    Digest received;
    CURL* h = curl_easy_init();
    const std::string url = url_for(upstream.url(path));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-outs, which suits a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    // The plus sign turns the lambda into a plain function pointer, which a variadic call such as
    // curl_easy_setopt needs. Returning fewer bytes than were given would make libcurl abort the
    // transfer.
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* d) {
          static_cast<Digest*>(d)->add(data, size * count);
          return size * count;
        });
    long status = 0;
    EXPECT_EQ(curl_easy_perform(h), CURLE_OK) << path;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    EXPECT_EQ(status, 200) << path;
    EXPECT_EQ(received.bytes, total) << path;
    EXPECT_EQ(received.hex(), *sent) << path;
  }
}

TEST_F(ForwarderTest, RedirectsAreFollowedAndCredentialsStayWithTheirHost) {
  FixtureServer other([](FixtureExchange& ex) { ex.respond(200, {}, "other"); }, "127.0.0.2");
  const std::string other_url = other.url("/final");
  FixtureServer upstream([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/away") return ex.respond(302, {{"Location", other_url}}, "");
    if (t == "/here") return ex.respond(301, {{"Location", "/final"}}, "");
    if (t.rfind("/loop/", 0) == 0) {  // /loop/<redirects still to come>
      // The number counts down: "/loop/2" redirects to "/loop/1" and then "/loop/0", which
      // answers. "/loop/10" therefore takes exactly ten redirects.
      int n = std::stoi(t.substr(6));
      if (n > 0) return ex.respond(302, {{"Location", "/loop/" + std::to_string(n - 1)}}, "");
      return ex.respond(200, {}, "done");
    }
    ex.respond(200, {}, "same");
  });
  start();
  const std::string headers =
      test::form_encode(R"({"Authorization":"Bearer t","Cookie":"c=1","Referer":"https://r.example/"})");
  auto away = test::fetch(url_for(upstream.url("/away"), "&headers=" + headers + "&diagnosticId=redir-1"));
  EXPECT_EQ(away.status, 200);
  EXPECT_EQ(away.body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  // Authorization and Cookie belong to the first host and are left out on the new one, while the
  // Referer is still sent.
  EXPECT_FALSE(other.requests()[0].has_header("authorization"));
  EXPECT_FALSE(other.requests()[0].has_header("cookie"));
  EXPECT_EQ(other.requests()[0].header("referer"), "https://r.example/");
  auto response = wait_events("forwarder-response", "redir-1");
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0]["fields"]["finalHost"], "127.0.0.2");

  auto here = test::fetch(url_for(upstream.url("/here"), "&headers=" + headers));
  EXPECT_EQ(here.body, "same");
  auto final_request = upstream.requests().back();
  EXPECT_EQ(final_request.target, "/final");
  // The relative redirect stays on the same host, so the credentials go along.
  EXPECT_EQ(final_request.header("authorization"), "Bearer t");
  EXPECT_EQ(final_request.header("cookie"), "c=1");

  // The answer names where its body came from, readable by the page.
  EXPECT_EQ(away.header("x-final-url"), other_url);
  EXPECT_EQ(away.header("access-control-expose-headers"), "X-Final-Url");
  EXPECT_EQ(here.header("x-final-url"), upstream.url("/final"));

  // Ten redirects are followed, the eleventh fails.
  EXPECT_EQ(test::fetch(url_for(upstream.url("/loop/10"))).body, "done");
  auto eleven = test::fetch(url_for(upstream.url("/loop/11"), "&diagnosticId=redir-11"));
  EXPECT_EQ(eleven.status, 502);
  // Tests for a prefix only, because the text after it is the detail of the failure.
  EXPECT_EQ(eleven.body.rfind("upstream failed: ", 0), 0u);
  auto failed = wait_events("forwarder-upstream-failed", "redir-11");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["fields"]["redirect"], true);
}

}  // namespace
}  // namespace qirvo

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using forwarder::ForwarderConfig;
using test::FixtureExchange;
using test::FixtureServer;

// Adds nothing to its base. The separate suite name lets a gtest filter pick these tests by
// themselves.
class ForwarderStreamTest : public ForwarderTest {};

TEST_F(ForwarderStreamTest, UpstreamThroughTheUsersProxy) {
  // 127.0.0.2: 127.0.0.1 is on the proxy's bypass list.
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, ex.request().header("via")); }, "127.0.0.2");
  testing::TinyproxyProcess proxy({});
  write_config(
      Json{{"network.proxy.enabled", true}, {"network.proxy.host", "127.0.0.1"}, {"network.proxy.port", proxy.port()}}
          .dump());
  // Takes the configuration from media_forwarder_config() in place of a plain ForwarderConfig, as
  // this test depends on the saved proxy settings being read.
  start(media_forwarder_config());
  auto r = test::fetch(url_for(upstream.url("/"), "&diagnosticId=proxy-1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("qirvo-test-proxy"), std::string::npos) << r.body;
  auto response = wait_events("forwarder-response", "proxy-1");
  ASSERT_EQ(response.size(), 1u);
  EXPECT_EQ(response[0]["fields"]["networkProxyEnabled"], true);
  // The next request reads the settings afresh.
  write_config(R"({"network.proxy.enabled": false})");
  // The server is not restarted in between. Without the proxy there is no Via header to echo, so
  // the body is empty.
  EXPECT_EQ(test::fetch(url_for(upstream.url("/"))).body, "");
}

TEST_F(ForwarderStreamTest, StalledUpstream) {
  // Declared before the upstream, so it outlives the handlers that hold a reference to it.
  std::atomic<bool> release{false};
  FixtureServer upstream([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    // Writes the raw answer by hand, so that the declared length and the bytes sent can disagree.
    if (t == "/short") {  // declares 1000 bytes, sends 400 and closes
      ex.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
      ex.write(std::string(400, 'a'));
      return;
    }
    if (t == "/mid-body")
      ex.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(100, 'b'));
    // Then nothing, until the client leaves or the test ends.
    while (!ex.client_closed() && !ex.stopping() && !release) std::this_thread::sleep_for(5ms);
  });
  ForwarderConfig config;
  // Short enough to keep the test quick, yet longer than the 200 ms after which the leaving client
  // below gives up.
  config.stall_timeout = 500ms;
  start(config);

  // No head within the stall time-out: 502, classed as a time-out.
  auto no_head = test::fetch(url_for(upstream.url("/silent"), "&diagnosticId=stall-1"));
  EXPECT_EQ(no_head.status, 502);
  auto failed = wait_events("forwarder-upstream-failed", "stall-1");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["fields"]["timeout"], true);

  // A stall in the middle of the body cuts the answer off.
  auto mid = test::fetch(url_for(upstream.url("/mid-body"), "&diagnosticId=stall-2"));
  // The 200 head is already out by the time of the stall, so the status can no longer change.
  // Ending the connection early is what tells the client, which sees fewer bytes than declared.
  EXPECT_NE(mid.code, CURLE_OK);
  EXPECT_EQ(mid.body, std::string(100, 'b'));
  auto read_error = wait_events("forwarder-read-error", "stall-2");
  ASSERT_EQ(read_error.size(), 1u);
  EXPECT_EQ(read_error[0]["fields"]["errorKind"], "TimedOut");
  auto end = wait_events("forwarder-stream-end", "stall-2");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["level"], "warn");
  EXPECT_EQ(end[0]["fields"]["readFailed"], true);
  EXPECT_EQ(end[0]["fields"]["bytesRead"], 100);

  // A short body ends with a warning.
  auto shorter = test::fetch(url_for(upstream.url("/short"), "&diagnosticId=stall-3"));
  EXPECT_NE(shorter.code, CURLE_OK);
  auto short_end = wait_events("forwarder-stream-end", "stall-3");
  ASSERT_EQ(short_end.size(), 1u);
  EXPECT_EQ(short_end[0]["level"], "warn");

  // A client that leaves while the upstream is silent looks like one that
  // only half-closed (both send just a FIN), and the latter is still owed
  // its answer: the upstream connection goes at the stall time-out at the
  // latest, or at the first write to the client.
  const int closed_before = upstream.closed_by_client();
  // Gives up after 200 ms, well before the stall time-out of 500 ms, so the forwarder is still
  // waiting for a head when the client goes.
  auto leaver = test::fetch(url_for(upstream.url("/silent"), "&diagnosticId=stall-4"), {.timeout_ms = 200});
  EXPECT_EQ(leaver.code, CURLE_OPERATION_TIMEDOUT);
  // Compares with the count taken just before, because the earlier stalls may already have added
  // closed connections. Two seconds leave ample room for the 500 ms stall time-out.
  EXPECT_TRUE(upstream.wait_closed_by_client(closed_before + 1, 2000ms));
  release = true;
}

TEST_F(ForwarderStreamTest, SixtyFourConcurrentStreamsNoneStarved) {
  // Every upstream answer holds back its body until all 64 fetches are under
  // way at once (a forwarder with fewer threads never gets there), then
  // sends it in 24 pieces 15 ms apart: every stream must have begun before
  // the first one could have finished.
  const std::string piece(16 * 1024, 'm');
  std::atomic<int> arrived{0};
  FixtureServer upstream([&](FixtureExchange& ex) {
    // Sends the head before counting itself, and declares 24 pieces of 16 KiB, 393,216 bytes in
    // all.
    ex.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(piece.size() * 24) + "\r\n\r\n");
    arrived.fetch_add(1);
    // Waits at most 2000 times 5 ms, about 10 seconds, so a forwarder that cannot carry all 64
    // fails the checks below and does not hang the test.
    for (int i = 0; i < 2000 && arrived.load() < 64 && !ex.stopping(); ++i) std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 24 && ex.write(piece); ++i) std::this_thread::sleep_for(15ms);
  });
  start();
  struct Result {
    std::chrono::steady_clock::time_point first_byte, done;
    size_t bytes = 0;
  };
  // Sized before the threads start and never resized, so the pointers handed to libcurl stay
  // valid. Each thread writes only to its own element.
  std::vector<Result> results(64);
  std::vector<std::thread> clients;
  const auto url = url_for(upstream.url("/stream"));
  for (int i = 0; i < 64; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] {
      CURL* h = curl_easy_init();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY, "");
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &results[i]);
      curl_easy_setopt(
          h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void* p) {
            auto* r = static_cast<Result*>(p);
            // Only the first call finds the count at zero, so the time of the first byte is not
            // overwritten later.
            if (r->bytes == 0) r->first_byte = std::chrono::steady_clock::now();
            r->bytes += s * n;
            return s * n;
          });
      curl_easy_perform(h);
      results[i].done = std::chrono::steady_clock::now();
      curl_easy_cleanup(h);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(arrived.load(), 64);
  auto first_done =
      std::min_element(results.begin(), results.end(), [](auto& a, auto& b) { return a.done < b.done; })->done;
  for (const auto& r : results) {
    EXPECT_EQ(r.bytes, piece.size() * 24);
    // Had some streams waited for others to finish, their first byte would come after the earliest
    // end. Sending the pieces takes about 24 * 15 = 360 ms, which leaves a clear gap.
    EXPECT_LT(r.first_byte, first_done);
  }
}

TEST_F(ForwarderStreamTest, RequestsBeyondTheCapAre503) {
  std::atomic<bool> release{false};
  FixtureServer upstream([&](FixtureExchange& ex) {
    // Half of the 10 bytes go out at once and the rest waits for release, so each of these
    // requests keeps its slot occupied.
    ex.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
    while (!release && !ex.stopping() && !ex.client_closed()) std::this_thread::sleep_for(5ms);
    ex.write("67890");
  });
  ForwarderConfig config;
  config.max_in_flight = 2;
  start(config);
  const auto url = url_for(upstream.url("/hold"));
  auto a = std::async(std::launch::async, [&] { return test::fetch(url); });
  auto b = std::async(std::launch::async, [&] { return test::fetch(url); });
  // Waits up to a second until both requests have reached the upstream. Before that a slot could
  // still be free, and the third request would be served.
  for (int i = 0; i < 200 && upstream.requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(upstream.requests().size(), 2u);
  auto third = test::fetch(url);
  // With both slots taken the third request is turned away at once and not queued; a queued one
  // would hang, since release is set only afterwards.
  EXPECT_EQ(third.status, 503);
  release = true;
  EXPECT_EQ(a.get().body, "1234567890");
  EXPECT_EQ(b.get().body, "1234567890");
  // Capacity comes back once they are done.
  for (int i = 0; i < 100; ++i) {
    // A slot may come free slightly after the client has its full answer, so a 503 here is tried
    // again after a short pause. Release stays true, so the upstream finishes these requests
    // without holding them.
    auto again = test::fetch(url);
    if (again.status == 200) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(test::fetch(url).status, 200);
}

TEST_F(ForwarderStreamTest, StopEndsRunningRequestsBeforeServeReturns) {
  // The upstream sends half its body and holds the rest until released; only
  // stop() can end the request early.
  std::atomic<bool> release{false};
  FixtureServer upstream([&](FixtureExchange& ex) {
    ex.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
    while (!release && !ex.stopping() && !ex.client_closed()) std::this_thread::sleep_for(5ms);
    ex.write("67890");
  });
  start();
  const int closed_before = upstream.closed_by_client();
  auto client = std::async(std::launch::async, [&] { return test::fetch(url_for(upstream.url("/hold"))); });
  // Waits until the request has reached the upstream, up to 2 seconds, so that stop() meets a
  // transfer in progress.
  for (int i = 0; i < 400 && upstream.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(upstream.requests().size(), 1u);

  // TearDown calls stop() once more, but skips the join because the thread is no longer joinable
  // by then.
  server_->stop();
  thread_.join();  // serve() returns only once the request thread is joined
  EXPECT_TRUE(upstream.wait_closed_by_client(closed_before + 1, 10000ms)) << "the upstream transfer was dropped";
  // The first five bytes may have arrived. The complete body would mean that stop() had waited for
  // the upstream, which is still holding the rest.
  EXPECT_NE(client.get().body, "1234567890") << "the client was cut off, not served to the end";
  // Set only after the checks, so that the upstream connection cannot have ended because the
  // handler was let go.
  release = true;
}

// A raw loopback connection to the forwarder, for clients libcurl will not
// play: idle ones and ones that half-close.
int connect_raw(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // If the socket could not be created, connect is skipped and -1 is returned as it is. On success
  // the caller owns the descriptor and has to close it.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or recv fails. It blocks for as long as the connection stays open,
// so it suits only answers after which the forwarder closes.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST_F(ForwarderStreamTest, IdleConnectionsDoNotKeepRealRequestsOut) {
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, "served"); });
  ForwarderConfig config;
  // Four running requests and 16 waiting heads, both far below the 300 idle connections opened
  // next.
  config.max_in_flight = 4;
  config.max_pending_heads = 16;
  start(config);
  // 300 connections that never send a head, plus some that sent half of one.
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_raw(server_->port());
    ASSERT_GE(fd, 0);
    // Every third connection, 100 in all, sends the first 10 bytes of a request line and no more.
    // The flag prevents a SIGPIPE in case the forwarder has already dropped the connection, and
    // the result is ignored for the same reason.
    if (i % 3 == 0) (void)::send(fd, "GET /?url=", 10, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  // Twelve requests in a row are three times the cap of 4, so a slot that was not given back would
  // show as well.
  for (int i = 0; i < 12; ++i) {
    auto r = test::fetch(url_for(upstream.url("/")));
    EXPECT_EQ(r.status, 200) << "request " << i;
    EXPECT_EQ(r.body, "served");
  }
  // Heads that fail the token check take no slot either.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(test::fetch(base() + "?url=x&token=wrong").status, 403);
  // Eight refused heads are twice the cap, so if each had kept a slot this request would get a
  // 503.
  EXPECT_EQ(test::fetch(url_for(upstream.url("/"))).status, 200);
  for (int fd : idle) ::close(fd);
}

TEST_F(ForwarderStreamTest, AHeadNotCompleteByItsDeadlineIsRefused) {
  ForwarderConfig config;
  config.request_head_timeout = 300ms;
  start(config);
  int fd = connect_raw(server_->port());
  ASSERT_GE(fd, 0);
  // Bytes keep coming, but the deadline counts from the accept.
  for (int i = 0; i < 3; ++i) {
    (void)::send(fd, "G", 1, MSG_NOSIGNAL);
    // Three bytes 50 ms apart take about 150 ms, half of the 300 ms limit. The rest of the wait
    // happens in read_all().
    std::this_thread::sleep_for(50ms);
  }
  // Twelve characters cover the protocol version and the three digits of the status.
  EXPECT_EQ(read_all(fd).substr(0, 12), "HTTP/1.1 400");
  ::close(fd);
}

TEST_F(ForwarderStreamTest, AClientThatHalfClosesAfterItsRequestGetsTheAnswer) {
  FixtureServer upstream([](FixtureExchange& ex) {
    std::this_thread::sleep_for(50ms);  // the half-close arrives before the answer
    ex.respond(200, {}, "still here");
  });
  start();
  int fd = connect_raw(server_->port());
  ASSERT_GE(fd, 0);
  // base() ends with a slash, and cutting one character less than its length keeps that slash as
  // the start of the request target: "/?url=...".
  const std::string target = url_for(upstream.url("/")).substr(base().size() - 1);
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  // Only the sending side has been shut down, so the answer can still be read on the same
  // descriptor.
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  EXPECT_NE(answer.find("still here"), std::string::npos) << answer;
}

TEST(ForwarderStartTest, PublishesItsPortOnceBound) {
  testing::TempHome home;
  testing::TestApp app;
  app.states().manage<ForwarderPortState>();
  std::promise<Json> announced;
  // Registered before the forwarder starts, or the announcement could be missed. A promise takes
  // one value only, so this listener expects a single event.
  app.events().listen("forwarder-port-changed", [&](const Json& port) { announced.set_value(port); });

  CommandTable table;
  register_forwarder_commands(table);
  // Runs a registered command's body directly, with an empty argument object. The result of find()
  // is used without a check, so the name has to be registered.
  auto call = [&](const char* name) {
    CallContext ctx{app, nullptr, "main", Args(name, Json::object()), Responder()};
    return table.find(name)->body(ctx);
  };
  start_media_forwarder(app);
  auto future = announced.get_future();
  // The limit of 5 seconds matters because get() on the next line would wait forever if no port
  // were announced.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const Json port = future.get();
  ASSERT_TRUE(port.is_number_unsigned());
  // The command must report the same port as the event, so a page that missed the event can still
  // ask for it.
  EXPECT_EQ(call("forwarder_get_port").text, port.dump());

  // The command answers with JSON text, so parsing it removes the quotes around the token.
  const std::string token = Json::parse(call("forwarder_get_token").text).get<std::string>();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, ForwarderPortState().token);  // drawn per launch
  FixtureServer upstream([](FixtureExchange& ex) { ex.respond(200, {}, "ok"); });
  // Uses the announced port and the token from the command together, which shows that both belong
  // to the server that is running.
  auto r = test::fetch("http://127.0.0.1:" + port.dump() + "/?url=" + test::form_encode(upstream.url("/")) +
                       "&token=" + token);
  EXPECT_EQ(r.body, "ok");
}

}  // namespace
}  // namespace qirvo
