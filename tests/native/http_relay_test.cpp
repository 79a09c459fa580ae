/*
 * Drives the HTTP relay from the outside. Plain calls first pin how options, URLs, methods and
 * headers are parsed and how replies are written; then the relay's commands are called by name
 * from a command table against local servers on real sockets, and last the curl driver runs alone.
 * Most servers echo the request they received as JSON, so a test compares what crossed the wire
 * with what the caller asked for. The in-flight registry is shared by the whole process, so the
 * tests that use request ids must let their requests end. Servers run their handlers while the
 * test thread waits, hence the atomics between them.
 */
#include "http/http_relay.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "commands/http_proxy.h"
#include "http/curl_multi_driver.h"
#include "http/in_flight_registry.h"
#include "support/http_fixture_client.h"
#include "support/http_fixture_commands.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;
using test::FixtureExchange;
using test::FixtureServer;

// --- records and request parts ------------------------------------------------

TEST(HttpRelayRecords, OptionsForms) {
  // Parsing here is separate from sending: it throws std::invalid_argument for a malformed shape,
  // while a bad value such as an unknown method passes and is judged later.
  auto ok = [](const char* json) { return http_wire::parse_http_options(Json::parse(json)); };
  // A key that is not known is ignored and null counts as absent. The method keeps the caller's
  // spelling, since upper-casing belongs to parse_http_method.
  auto o = ok(R"({"method":"post","timeout":0,"unknown":1,"responseType":null})");
  EXPECT_EQ(o.method, "post");
  EXPECT_EQ(o.timeout, 0u);
  EXPECT_FALSE(o.response_type);
  // The same options may come as an array, read by position: the method is first, the binary body
  // seventh and the response type eighth. Null fills a slot that is not used.
  auto a = ok(R"(["PUT", {"a":"1"}, "x", 100, null, null, [1,255], "binary"])");
  EXPECT_EQ(a.method, "PUT");
  EXPECT_EQ(a.binary, (std::vector<std::uint8_t>{1, 255}));
  EXPECT_EQ(a.response_type, "binary");

  // Each entry pairs an input with text its exception must contain. 256 is one past a byte, 1.5 is
  // not a whole number, and the array of seven nulls is one short of the eight slots, which gives
  // the longer message.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"timeout":-1})", "struct HttpOptions"},
      {R"({"timeout":1.5})", "struct HttpOptions"},
      {R"({"headers":{"a":1}})", "struct HttpOptions"},
      {R"({"form":[1]})", "struct HttpOptions"},
      {R"({"binary":[256]})", "struct HttpOptions"},
      {R"({"method":1})", "struct HttpOptions"},
      {R"([null,null,null,null,null,null,null])", "struct HttpOptions with 8 elements"},
      {R"("GET")", "struct HttpOptions"},
      {R"({"redirect":"error"})", "struct HttpOptions"},
      {R"({"redirect":true})", "struct HttpOptions"},
  };
  for (auto [json, expected] : refused) {
    try {
      http_wire::parse_http_options(Json::parse(json));
      // Reached when the parser accepted the input, so a missing exception fails the test instead
      // of passing silently.
      ADD_FAILURE() << json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
  // An absent timeout and 0 both mean the default of 15000 ms, so 0 does not mean "no limit". 100
  // is kept as it is, and 60000 is cut down to the ceiling of 30000.
  EXPECT_EQ(http::relay_timeout_ms(std::nullopt), 15000);
  EXPECT_EQ(http::relay_timeout_ms(0), 15000);
  EXPECT_EQ(http::relay_timeout_ms(100), 100);
  EXPECT_EQ(http::relay_timeout_ms(60000), 30000);
}

TEST(HttpRelayRecords, Serialisation) {
  // The replies are compared as exact text, because parsing them would hide the order of the keys.
  // The headers go in as b, a and must come out as a, b.
  http::HttpResponse r;
  r.status_code = 200;
  r.headers = {{"b", "2"}, {"a", "1"}};
  r.body = "x";
  EXPECT_EQ(http_wire::relay_reply(r).text, R"({"statusCode":200,"headers":{"a":"1","b":"2"},"body":"x"})");
  r.body.clear();
  // The "bytes" key appears once the optional holds a value; the first reply, without one, leaves
  // the key out altogether. The body stays in the reply even when it is empty.
  r.bytes = std::vector<std::uint8_t>{0, 255};
  EXPECT_EQ(http_wire::relay_reply(r).text,
            R"({"statusCode":200,"headers":{"a":"1","b":"2"},"body":"","bytes":[0,255]})");
  EXPECT_EQ(http_wire::relay_reply(http::ProbeResult{206, ""}).text, R"({"statusCode":206,"contentType":""})");
  // A failure's text is the bare code, not JSON, which is why later tests compare the text of a
  // failed answer directly with words such as "timeout".
  const Reply failed = http_wire::relay_reply(http::RelayError{http::code::kTimeout});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "timeout");
}

TEST(HttpRelayParts, MethodsUrlsHeaders) {
  // No method means GET. A well-known name is upper-cased, so "get" becomes "GET", but an
  // extension method such as "purge" goes out as the caller wrote it, since method names are
  // case-sensitive.
  EXPECT_EQ(http::parse_http_method(std::nullopt), "GET");
  EXPECT_EQ(http::parse_http_method("get"), "GET");
  EXPECT_EQ(http::parse_http_method("purge"), "purge");
  // An empty string, a space and a quote cannot be part of a method token; a space would also
  // break the request line into the wrong pieces.
  for (const char* bad : {"", "GE T", "G\"ET"})
    EXPECT_THROW(http::parse_http_method(std::string(bad)), http::RelayFailure) << bad;

  // Scheme and host are lower-cased and dot segments resolved: /a/../b steps into a and out again,
  // leaving /b.
  EXPECT_EQ(http::parse_http_url("HTTP://Music.EXAMPLE/a/../b"), "http://music.example/b");
  // Read as the pages' URL standard reads them: spaces and CJK text are
  // percent-encoded, not refused or sent raw.
  EXPECT_EQ(http::parse_http_url("http://host/a b.mp3"), "http://host/a%20b.mp3");
  EXPECT_EQ(http::parse_http_url("http://host/s?q=晴天"), "http://host/s?q=%E6%99%B4%E5%A4%A9");
  // For http the two slashes may be missing, and an empty path becomes "/".
  EXPECT_EQ(http::parse_http_url("http:example.com"), "http://example.com/");
  // Four rules in one input: the leading space is trimmed, the tab inside the path is removed so
  // a\tb becomes ab, the fragment is dropped, and the international host name turns into its ASCII
  // form.
  EXPECT_EQ(http::parse_http_url(" http://例子.测试/a\tb#frag"), "http://xn--fsqu00a.xn--0zwm56d/ab");
  // Another scheme, a missing host and a relative path are refused here, before any connection is
  // attempted.
  for (const char* bad : {"ftp://a/x", "http://", "not a url", "/relative", "file:///etc/passwd"})
    EXPECT_THROW(http::parse_http_url(bad), http::RelayFailure) << bad;

  // Names are lower-cased in the result. A name with a space, a value with a line break and the
  // framing or proxy headers vanish without an error, while UTF-8 and empty values stay.
  // X-Proxy-Note shows that merely containing "proxy" does not get a header dropped.
  auto map = http::build_header_map(std::map<std::string, std::string>{{"X-Ok", "v"},
                                                                       {"Bad Name", "v"},
                                                                       {"X-Lf", "a\nb"},
                                                                       {"X-Utf8", "中"},
                                                                       {"X-Empty", ""},
                                                                       {"Content-Length", "0"},
                                                                       {"transfer-encoding", "chunked"},
                                                                       {"HOST", "x"},
                                                                       {"Proxy-Authorization", "y"},
                                                                       {"X-Proxy-Note", "kept"}});
  EXPECT_EQ(map, (std::map<std::string, std::string>{
                     {"x-ok", "v"}, {"x-utf8", "中"}, {"x-empty", ""}, {"x-proxy-note", "kept"}}));

  // The relay's codes are coarse: a timed-out transfer is "timeout", a failed certificate check
  // during the TLS handshake is "tls", and a refused connection is "network".
  EXPECT_EQ(http::classify_http_error(CURLE_OPERATION_TIMEDOUT, ""), std::string("timeout"));
  EXPECT_EQ(
      http::classify_http_error(CURLE_SSL_CONNECT_ERROR, "error:0A000086:SSL routines::certificate verify failed"),
      std::string("tls"));
  EXPECT_EQ(http::classify_http_error(CURLE_COULDNT_CONNECT, "Connection refused"), std::string("network"));
}

// --- the commands against real servers -------------------------------------------

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: 0xFF as a signed char would be -1, and shifting it would
  // give a negative index. As 255 it splits into 15 and 15 and prints "ff".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Gives each test its own home directory, app and command table, and wraps the commands so that a
// test names only the URL, options, request id and window. request waits for the answer, start
// returns at once with a pending call, and cancel ends a request by id.
class HttpRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { register_http_proxy_commands(table_); }
  test::Answer request(const std::string& url, Json options = Json::object(), std::optional<std::string> id = {},
                       const std::string& window = "main") {
    Json args{{"url", url}, {"options", std::move(options)}};
    // The key is left out when no id is given. An empty string is still sent as an id, which
    // matters because the relay refuses it instead of treating it as missing.
    if (id) args["requestId"] = *id;
    return test::call(table_, app_, "http_request", std::move(args), window);
  }
  test::PendingCall start(const std::string& url, Json options, const std::string& id,
                          const std::string& window = "main") {
    // The id is required here, as a call that is still running can be cancelled only by naming it.
    return test::start_call(table_, app_, "http_request",
                            Json{{"url", url}, {"options", std::move(options)}, {"requestId", id}}, window);
  }
  // The proxy tests write the settings while the app is already running and expect the next
  // request to use them.
  void write_config(const std::string& json) { testing::write_file(home_.app_dir() / "app-config.json", json); }
  void cancel(const std::string& id, const std::string& window = "main") {
    // The answer is expected to be null whether or not a request with this id is running, so a
    // caller learns nothing from it; the effect shows in the cancelled call's own answer.
    auto a = test::call(table_, app_, "cancel_http_request", Json{{"requestId", id}}, window);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
  }

  // Declared first so that the directory exists before the app is built and is removed after the
  // app is gone, members being destroyed in reverse order.
  testing::TempHome home_;
  testing::TestApp app_;
  CommandTable table_;
};

// Answers every request with what it received.
void echo(FixtureExchange& ex) {
  const auto& r = ex.request();
  Json headers = Json::object();
  // Header names are lower-cased so tests can look them up in one spelling. A repeated header is
  // joined with "|", so a name sent twice with the values a and b shows up as a|b and a duplicate
  // cannot go unnoticed.
  for (const auto& [n, v] : r.headers) {
    std::string name = n;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers[name] = headers.contains(name) ? headers[name].get<std::string>() + "|" + v : v;
  }
  // The body travels as hex because a JSON string cannot carry a raw byte such as 0xFF. This whole
  // object then becomes the body string of the relay's own reply, so a test has to parse twice to
  // reach it.
  ex.respond(200, {{"Content-Type", "application/json"}},
             Json{{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", hex(r.body)}}.dump());
}

TEST_F(HttpRelayTest, RequestBodiesOnTheWire) {
  FixtureServer server(echo);
  const std::string url = server.url("/echo");
  // An empty content_type means that the header must be absent, as the checks below read a missing
  // header as an empty string.
  struct Case {
    const char* name;
    Json options;
    std::string method, body, content_type;
  };
  // A form is sorted by name, writes numbers and booleans as text, turns spaces into plus signs
  // and skips null, so b=1, a="x y", c=null gives a=x+y&b=1. It supplies a Content-Type unless the
  // caller has one, and wins over a body. A string body goes out unchanged without a type, while
  // other JSON values are serialised and labelled application/json.
  const Case cases[] = {
      {"empty options", Json::object(), "GET", "", ""},
      {"form",
       {{"method", "POST"}, {"form", {{"b", 1}, {"a", "x y"}, {"c", nullptr}}}},
       "POST",
       "a=x+y&b=1",
       "application/x-www-form-urlencoded"},
      {"form with own type",
       {{"method", "POST"}, {"headers", {{"Content-Type", "text/x-mine"}}}, {"form", {{"a", "1"}}}},
       "POST",
       "a=1",
       "text/x-mine"},
      {"form beats body",
       {{"method", "POST"}, {"form", {{"a", true}}}, {"body", "zzz"}},
       "POST",
       "a=true",
       "application/x-www-form-urlencoded"},
      {"text body", {{"method", "post"}, {"body", "abc"}}, "POST", "abc", ""},
      {"json body",
       {{"method", "PUT"}, {"body", {{"b", {{"y", 1}, {"x", 1.5}}}, {"a", 1}}}},
       "PUT",
       R"({"a":1,"b":{"x":1.5,"y":1}})",
       "application/json"},
      {"number body", {{"method", "POST"}, {"body", 12}}, "POST", "12", "application/json"},
      {"binary", {{"method", "POST"}, {"binary", {0, 1, 255}}}, "POST", std::string("\x00\x01\xff", 3), ""},
      {"extension method", {{"method", "purge"}}, "purge", "", ""},
  };
  for (const auto& c : cases) {
    auto a = request(url, c.options);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    // The outer parse yields the relay's reply, the inner one the request as the server saw it.
    Json echoed = Json::parse(a.json()["body"].get<std::string>());
    EXPECT_EQ(echoed["method"], c.method) << c.name;
    EXPECT_EQ(echoed["body"], hex(c.body)) << c.name;
    EXPECT_EQ(echoed["headers"].value("content-type", ""), c.content_type) << c.name;
    // libcurl's default Accept is expected, but no User-Agent or Accept-Encoding may be added on
    // the caller's behalf.
    EXPECT_EQ(echoed["headers"].value("accept", ""), "*/*") << c.name;
    EXPECT_FALSE(echoed["headers"].contains("user-agent")) << c.name;
    EXPECT_FALSE(echoed["headers"].contains("accept-encoding")) << c.name;
  }

  // Multipart: fields in name order, a byte array as a binary part, the
  // caller's Content-Type replaced by the multipart one.
  auto m = request(url, {{"method", "POST"},
                         {"headers", {{"Content-Type", "text/plain"}, {"X-Bad", "a\nb"}}},
                         {"formData", {{"z", "last"}, {"a", {104, 105}}, {"n", nullptr}, {"k", 7}}}});
  ASSERT_TRUE(m.ok) << m.text;
  Json echoed = Json::parse(m.json()["body"].get<std::string>());
  const std::string type = echoed["headers"]["content-type"];
  // rfind with position 0 can match only at the start, so this is a prefix test; the boundary
  // after it differs between requests and is not compared.
  EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  EXPECT_FALSE(echoed["headers"].contains("x-bad"));
  std::string body;
  // Undoes hex(): two digits make one byte, so "6869" becomes "hi". The raw text is needed to look
  // at the order and the framing of the parts.
  for (size_t i = 0; i < echoed["body"].get<std::string>().size(); i += 2)
    body.push_back(static_cast<char>(std::stoi(echoed["body"].get<std::string>().substr(i, 2), nullptr, 16)));
  // The fields were given as z, a, n, k, so finding a before k before z shows the sorting; n was
  // null and must produce no part.
  auto a_at = body.find("name=\"a\""), k_at = body.find("name=\"k\""), z_at = body.find("name=\"z\"");
  EXPECT_TRUE(a_at < k_at && k_at < z_at) << body;
  EXPECT_EQ(body.find("name=\"n\""), std::string::npos);
  // A blank line ends a part's headers, so this finds the content between its separators: the
  // array 104, 105 arrives as "hi", and the number 7 as the text "7".
  EXPECT_NE(body.find("\r\n\r\nhi\r\n"), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\n7\r\n"), std::string::npos);

  // An empty formData still makes the request multipart, so it is not treated like an absent one.
  auto empty =
      request(url, {{"method", "POST"}, {"headers", {{"Content-Type", "text/plain"}}}, {"formData", Json::object()}});
  ASSERT_TRUE(empty.ok) << empty.text;
  Json e = Json::parse(empty.json()["body"].get<std::string>());
  EXPECT_EQ(e["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  // echo joins repeated headers with "|", so its absence proves that the caller's text/plain was
  // replaced and not sent alongside the multipart type.
  EXPECT_EQ(e["headers"]["content-type"].get<std::string>().find('|'), std::string::npos);
}

// Framing and connection headers are libcurl's: a caller's own are dropped,
// so a body can never be read as a second request (nor a Host point the
// server elsewhere, nor a proxy header reach the server).
TEST_F(HttpRelayTest, CallersCannotFrameTheirRequests) {
  // Counts the requests the server parsed, which is how a body mistaken for a second request would
  // show itself.
  std::atomic<int> requests{0};
  FixtureServer server([&](FixtureExchange& ex) {
    requests += 1;
    echo(ex);
  });
  // The body is itself a complete request. Had the caller's Content-Length of 0 gone out, the
  // server would have stopped reading the body at once and could have taken these bytes for the
  // next request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"Content-Length", "0"},
      {"Transfer-Encoding", "chunked"},
      {"Connection", "keep-alive, X-Secret"},
      {"Keep-Alive", "timeout=99"},
      {"Upgrade", "h2c"},
      {"TE", "trailers"},
      {"Trailer", "X-After"},
      {"Host", "other.example"},
      {"Expect", "100-continue"},
      {"Proxy-Authorization", "Basic eDp5"},
      {"Proxy-Connection", "keep-alive"},
  };
  for (const auto& c : cases) {
    // Reset for each header, so that the count at the end of the loop belongs to this case alone.
    requests = 0;
    auto a = request(server.url("/echo"),
                     {{"method", "POST"}, {"headers", {{c.name, c.value}, {"X-Kept", "1"}}}, {"body", smuggled}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
    Json echoed = Json::parse(a.json()["body"].get<std::string>());
    const Json& headers = echoed["headers"];
    EXPECT_EQ(echoed["body"], hex(smuggled)) << c.name << ": the whole body arrives as the body";
    // The length must be that of the body really sent, whichever length or encoding the caller
    // claimed.
    EXPECT_EQ(headers.value("content-length", ""), std::to_string(smuggled.size())) << c.name;
    EXPECT_FALSE(headers.contains("transfer-encoding")) << c.name;
    EXPECT_EQ(headers.value("host", ""), "127.0.0.1:" + std::to_string(server.port())) << c.name;
    EXPECT_EQ(headers.value("x-kept", ""), "1") << c.name;
    std::string lower = c.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Content-Length and Host do belong in the request, with the right values, and were compared
    // above. The other names in the table must not arrive at all.
    if (lower != "content-length" && lower != "host") {
      EXPECT_FALSE(headers.contains(lower)) << c.name << " reached the server";
    }
    EXPECT_EQ(requests.load(), 1) << c.name << ": one request on the wire";
  }
}

TEST_F(HttpRelayTest, ResponseHeadersStatusAndBodyForms) {
  FixtureServer server([](FixtureExchange& ex) {
    if (ex.request().target == "/missing") return ex.respond(404, {{"Content-Type", "text/plain"}}, "no such song");
    // The body is the GBK form of one Chinese character, and the X-Latin value ends in a lone
    // 0xE9, which is not valid UTF-8. The two repeated headers are there because they are merged
    // by different rules.
    ex.respond(200,
               {{"Cache-Control", "no-cache"},
                {"Cache-Control", "max-age=0"},
                {"Set-Cookie", "a=1"},
                {"Set-Cookie", "b=2"},
                {"X-Latin", "caf\xE9"},
                {"Content-Type", "text/plain; charset=gbk"}},
               "\xD6\xD0");
  });
  auto a = request(server.url("/"));
  ASSERT_TRUE(a.ok) << a.text;
  Json r = a.json();
  EXPECT_EQ(r["statusCode"], 200);
  // Repeated headers are joined with a comma and a space, but for Set-Cookie the last one wins,
  // since commas can occur inside a cookie.
  EXPECT_EQ(r["headers"]["cache-control"], "no-cache, max-age=0");
  EXPECT_EQ(r["headers"]["set-cookie"], "b=2");
  // A header value that is not UTF-8 cannot go into the JSON reply; it is left out and the rest of
  // the answer still succeeds.
  EXPECT_FALSE(r["headers"].contains("x-latin"));
  EXPECT_EQ(r["body"], "中");
  EXPECT_FALSE(r.contains("bytes"));
  // Looks at the raw text: position 1 is right after the opening brace, so statusCode must be the
  // first key.
  EXPECT_EQ(a.text.find("\"statusCode\""), 1u);

  // With a binary response type the body is left empty and the bytes come undecoded, here 0xD6 and
  // 0xD0, despite the charset the server named.
  auto bytes = request(server.url("/"), {{"responseType", "binary"}});
  EXPECT_EQ(bytes.json()["body"], "");
  EXPECT_EQ(bytes.json()["bytes"], Json({0xD6, 0xD0}));
  // The response type is matched by exact case: "ArrayBuffer" is not recognised and gives text,
  // whereas "arraybuffer" gives bytes in the compression test.
  EXPECT_FALSE(request(server.url("/"), {{"responseType", "ArrayBuffer"}}).json().contains("bytes"));

  // An HTTP error status is a normal answer to the relay; failure codes are for exchanges that
  // yield no usable response.
  auto missing = request(server.url("/missing"));
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(missing.json()["statusCode"], 404);
  EXPECT_EQ(missing.json()["body"], "no such song");
}

TEST_F(HttpRelayTest, EveryFailureCodeForReal) {
  // Exactly as long as the cap, so the chunked answers can land on the limit and one byte past it.
  const std::string four_mib(http::MAX_RELAY_BODY, 'x');
  FixtureServer server([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/slow") {
      // Ten bytes at one per 100 ms take about a second, so the 300 ms timeout runs out after the
      // head has arrived and while the body is being read.
      ex.write_head(200, {{"Content-Length", "10"}});
      ex.write_slowly("0123456789", 1, 100ms);
    } else if (t.rfind("/hop/", 0) == 0) {
      // The number is how many redirects remain: /hop/2 leads to /hop/1, then to /hop/0, which
      // answers. /hop/10 therefore costs ten redirects and /hop/11 eleven.
      int n = std::stoi(t.substr(5));
      if (n > 0) return ex.respond(302, {{"Location", "/hop/" + std::to_string(n - 1)}}, "");
      ex.respond(200, {}, "arrived");
    } else if (t == "/to-ftp") {
      ex.respond(302, {{"Location", "ftp://127.0.0.1/x"}}, "");
    } else if (t == "/declared-huge") {
      // Declares one byte over the cap and sends nothing: refused at once.
      ex.write_head(200, {{"Content-Length", std::to_string(http::MAX_RELAY_BODY + 1)}});
      while (!ex.client_closed() && !ex.stopping()) std::this_thread::sleep_for(5ms);
    } else if (t == "/chunked-exact" || t == "/chunked-over") {
      // Chunked answers declare no total length, so the relay can notice the excess only by
      // counting what it receives.
      ex.write_head(200, {{"Transfer-Encoding", "chunked"}});
      for (size_t i = 0; i < four_mib.size(); i += 65536) ex.write_chunk(std::string_view(four_mib).substr(i, 65536));
      if (t == "/chunked-over") ex.write_chunk("y");
      ex.end_chunks();
    } else if (t == "/head-huge") {
      // Written by hand because the head must announce a large length for an answer that has no
      // body: HEAD gets a 200 and other methods a 204.
      ex.write("HTTP/1.1 " + std::string(ex.request().method == "HEAD" ? "200 OK" : "204 No Content") +
               "\r\nContent-Length: 99999999\r\nConnection: close\r\n\r\n");
    } else if (t == "/not-modified") {
      ex.write("HTTP/1.1 304 Not Modified\r\nContent-Length: 99999999\r\nConnection: close\r\n\r\n");
    } else {
      ex.respond(200, {}, "ok");
    }
  });
  // The relay is not told about this CA, so it must reject the server's certificate, while the
  // fixture's own client is given the CA file.
  test::TlsFiles tls = test::make_test_ca(home_.root() / "tls");
  FixtureServer tls_server([](FixtureExchange& ex) { ex.respond(200, {}, "secret"); }, "127.0.0.1", &tls);
  // The TLS fixture itself is sound: a client that trusts the test CA gets in.
  EXPECT_EQ(test::fetch(tls_server.url("/"), {.ca_file = tls.ca_cert.string()}).body, "secret");

  int closed_port;
  {
    // Finds a port with no listener: sin_port is zero, so bind lets the system choose one,
    // getsockname reads the choice back, and closing the socket frees it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);  // nothing listens there now
  }

  struct Case {
    const char* name;
    std::string url;
    Json options;
    std::optional<std::string> id;
    std::string code;
  };
  // In the id column {} means no id and "" an empty one. The id "a.b" comes with a bad URL as well
  // and must yield invalid-request, which fixes the order: the id is checked before the URL. A
  // redirect to ftp gives invalid-request too, although an ftp URL passed in directly gives
  // invalid-url.
  const Case cases[] = {
      {"ftp url", "ftp://127.0.0.1/a", Json::object(), {}, "invalid-url"},
      {"no host", "http://", Json::object(), {}, "invalid-url"},
      {"no host but a query", "http://?q=1", Json::object(), {}, "invalid-url"},
      {"bad method", server.url("/"), {{"method", "GE T"}}, {}, "invalid-method"},
      {"object in form", server.url("/"), {{"form", {{"a", {{"b", 1}}}}}}, {}, "invalid-body"},
      {"array in form", server.url("/"), {{"form", {{"a", {1}}}}}, {}, "invalid-body"},
      {"256 in formData", server.url("/"), {{"formData", {{"a", {1, 256}}}}}, {}, "invalid-body"},
      {"object in formData", server.url("/"), {{"formData", {{"a", Json::object()}}}}, {}, "invalid-body"},
      {"id with a dot, bad url too", "ftp://x", Json::object(), "a.b", "invalid-request"},
      {"empty id", server.url("/"), Json::object(), "", "invalid-request"},
      {"101-byte id", server.url("/"), Json::object(), std::string(101, 'a'), "invalid-request"},
      {"redirect to ftp", server.url("/to-ftp"), Json::object(), {}, "invalid-request"},
      {"time-out while reading the body", server.url("/slow"), {{"timeout", 300}}, {}, "timeout"},
      {"eleven redirects", server.url("/hop/11"), Json::object(), {}, "redirect"},
      {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port) + "/", Json::object(), {}, "network"},
      {"untrusted certificate", tls_server.url("/"), Json::object(), {}, "tls"},
      {"declared too large", server.url("/declared-huge"), Json::object(), {}, "response-too-large"},
      {"chunked one byte over", server.url("/chunked-over"), Json::object(), {}, "response-too-large"},
  };
  for (const auto& c : cases) {
    auto a = request(c.url, c.options, c.id);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.text, c.code) << c.name;
  }
  // Nothing was sent for the failures found before sending.
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/");
  // Ten redirects are still followed; the table's /hop/11 is the first count to fail.
  EXPECT_EQ(request(server.url("/hop/10")).json()["body"], "arrived");
  // A body exactly at the cap is accepted, the counterpart of /chunked-over with its one extra
  // byte.
  auto exact = request(server.url("/chunked-exact"));
  ASSERT_TRUE(exact.ok) << exact.text;
  EXPECT_EQ(exact.json()["body"].get<std::string>().size(), http::MAX_RELAY_BODY);
  // 100 bytes is the longest id accepted. This call does send "/", so it has to stay after the
  // loop that checks that no such request reached the server.
  EXPECT_TRUE(request(server.url("/"), Json::object(), std::string(100, 'a')).ok);
  // A declared size over the cap matters only for answers that carry a body.
  EXPECT_EQ(request(server.url("/head-huge"), {{"method", "HEAD"}}).json()["statusCode"], 200);
  EXPECT_EQ(request(server.url("/head-huge")).json()["statusCode"], 204);
  EXPECT_EQ(request(server.url("/not-modified")).json()["statusCode"], 304);
}

// `redirect: "manual"` answers the redirect itself, with its Location, and
// connects nowhere else; a public-only request is still judged on the one
// address it reaches.
TEST_F(HttpRelayTest, ManualRedirectAnswersTheRedirectItself) {
  // Declared before the server whose handler refers to it, so it is destroyed after it. Its list
  // of requests shows whether the relay went on to the redirect's target.
  FixtureServer hidden(echo);
  FixtureServer server([&](FixtureExchange& ex) {
    if (ex.request().target == "/away") return ex.respond(302, {{"Location", hidden.url("/landed")}}, "moved");
    if (ex.request().target == "/loop") return ex.respond(301, {{"Location", "/loop"}}, "");
    echo(ex);
  });
  // Null leaves redirects being followed, the same as not giving the key.
  EXPECT_FALSE(http_wire::parse_http_options(Json::parse(R"({"redirect":null})")).manual_redirect);
  EXPECT_TRUE(http_wire::parse_http_options(Json::parse(R"({"redirect":"manual"})")).manual_redirect);

  auto manual = request(server.url("/away"), {{"redirect", "manual"}});
  ASSERT_TRUE(manual.ok) << manual.text;
  EXPECT_EQ(manual.json()["statusCode"], 302);
  EXPECT_EQ(manual.json()["headers"]["location"], hidden.url("/landed"));
  EXPECT_EQ(manual.json()["body"], "moved");
  EXPECT_TRUE(hidden.requests().empty());
  // /loop points to itself. In manual mode one exchange ends it with the 301, while following it,
  // as below, runs into the redirect limit.
  auto loop = request(server.url("/loop"), {{"redirect", "manual"}});
  EXPECT_EQ(loop.json()["statusCode"], 301);

  EXPECT_EQ(request(server.url("/away"), {{"redirect", "follow"}}).json()["statusCode"], 200);
  EXPECT_EQ(request(server.url("/loop")).text, "redirect");

  // The exemption names this server's port and not hidden's. The call can thus succeed only if the
  // Location is returned without being connected to. Holding it in an optional lets it end
  // straight after the call.
  std::optional<test::ScopedSimulatedServices> seam;
  seam.emplace(Json{{"loopback", {"127.0.0.1:" + std::to_string(server.port())}}});
  auto public_only =
      test::call(table_, app_, "http_request",
                 Json{{"url", server.url("/away")}, {"options", {{"redirect", "manual"}}}, {"publicOnly", true}});
  seam.reset();
  ASSERT_TRUE(public_only.ok) << public_only.text;
  EXPECT_EQ(public_only.json()["statusCode"], 302);
}

TEST_F(HttpRelayTest, CompressedTextIsDecodedBeforeItsCharset) {
  const std::string gbk_text = "\xD6\xD0\xCE\xC4";  // 中文
  // Ten bytes over the cap once decoded, but a run of one letter compresses to a small fraction of
  // that, so the size on the wire cannot be what triggers the refusal.
  const std::string big(http::MAX_RELAY_BODY + 10, 'a');
  FixtureServer server([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    if (t == "/gzip")
      return ex.respond(200, {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain; charset=gbk"}},
                        test::gzip_bytes(gbk_text));
    if (t == "/br")
      return ex.respond(200, {{"Content-Encoding", "br"}, {"Content-Type", "text/plain; charset=gbk"}},
                        test::brotli_bytes(gbk_text));
    ex.respond(200, {{"Content-Encoding", "gzip"}}, test::gzip_bytes(big));  // small on the wire
  });
  const Json options{{"headers", {{"Accept-Encoding", "gzip, br"}}}};
  // Two decodings must happen in order: first gzip or brotli, then GBK to UTF-8. Reading the
  // charset first would turn compressed bytes into garbage.
  for (const char* path : {"/gzip", "/br"}) {
    auto a = request(server.url(path), options);
    ASSERT_TRUE(a.ok) << path << a.text;
    EXPECT_EQ(a.json()["body"], "中文") << path;
  }
  // The caller's own header went out alone.
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("accept-encoding"), "gzip, br");
    // Counts both spellings, since libcurl adding its own Accept-Encoding would appear as a second
    // header and not as a changed value.
    EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                            [](const auto& h) { return h.first == "Accept-Encoding" || h.first == "accept-encoding"; }),
              1);
  }
  // The cap counts the decoded text.
  EXPECT_EQ(request(server.url("/big"), options).text, "response-too-large");
  // Bytes asked for come as the server sent them.
  auto raw =
      request(server.url("/gzip"), {{"headers", {{"Accept-Encoding", "gzip"}}}, {"responseType", "arraybuffer"}});
  // The size equals that of the compressed data, so asking for bytes skips the decompression as
  // well as the charset.
  EXPECT_EQ(raw.json()["bytes"].size(), test::gzip_bytes(gbk_text).size());
}

TEST_F(HttpRelayTest, CredentialsDoNotFollowARedirectToAnotherHost) {
  // A second loopback address makes this a different host to libcurl, not just another port on the
  // same one.
  FixtureServer other(echo, "127.0.0.2");
  FixtureServer server([&](FixtureExchange& ex) {
    if (ex.request().target == "/away") return ex.respond(302, {{"Location", other.url("/landed")}}, "");
    if (ex.request().target == "/near") return ex.respond(302, {{"Location", "/echo"}}, "");
    echo(ex);
  });
  // X-Keep is the control: a redirect to another host must strip the credentials and leave
  // ordinary headers in place.
  const Json options{{"headers", {{"Authorization", "Bearer t"}, {"Cookie", "MUSIC_U=1"}, {"X-Keep", "k"}}}};
  auto away = request(server.url("/away"), options);
  ASSERT_TRUE(away.ok) << away.text;
  Json seen = Json::parse(away.json()["body"].get<std::string>())["headers"];
  EXPECT_FALSE(seen.contains("authorization"));
  EXPECT_FALSE(seen.contains("cookie"));
  EXPECT_EQ(seen["x-keep"], "k");
  // /near redirects by a relative path and stays on the same host, so Authorization and Cookie
  // have to arrive there.
  auto near = request(server.url("/near"), options);
  Json kept = Json::parse(near.json()["body"].get<std::string>())["headers"];
  EXPECT_EQ(kept["authorization"], "Bearer t");
  EXPECT_EQ(kept["cookie"], "MUSIC_U=1");
}

// `publicOnly` (what the page sets for source scripts) judges the address of
// every connection: a loopback literal, a name that resolves to loopback and
// a redirect into loopback are all refused; the loopback addresses the
// automated tests' simulated services list are the one exception.
TEST_F(HttpRelayTest, PublicOnlyRefusesLoopbackByLiteralNameAndRedirect) {
  FixtureServer hidden(echo);
  FixtureServer server([&](FixtureExchange& ex) {
    if (ex.request().target == "/away") return ex.respond(302, {{"Location", hidden.url("/landed")}}, "");
    echo(ex);
  });
  // The probe takes no options argument, so that key is added for http_request alone.
  auto public_only = [&](const std::string& url, const char* command = "http_request") {
    Json args{{"url", url}, {"publicOnly", true}};
    if (std::string(command) == "http_request") args["options"] = Json::object();
    return test::call(table_, app_, command, std::move(args));
  };
  // The name itself says nothing about loopback to a check of literals; it has to be judged by the
  // address it resolves to.
  const std::string by_name = "http://localhost:" + std::to_string(server.port()) + "/echo";
  for (const auto& url : {server.url("/echo"), by_name, server.url("/away")}) {
    auto a = public_only(url);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.text, "invalid-url") << url;
  }
  EXPECT_EQ(public_only(server.url("/echo"), "probe_media_url").text, "invalid-url");
  EXPECT_TRUE(request(server.url("/echo")).ok) << "without publicOnly loopback stays reachable";

  {
    test::ScopedSimulatedServices seam(Json{{"loopback", {"127.0.0.1:" + std::to_string(server.port())}}});
    EXPECT_TRUE(public_only(server.url("/echo")).ok);
    EXPECT_TRUE(public_only(by_name).ok);
    auto redirected = public_only(server.url("/away"));
    EXPECT_EQ(redirected.text, "invalid-url") << "the redirect's target port is not let through";
  }
  // The exemption ended with the block above, so the same URL is refused again.
  EXPECT_EQ(public_only(server.url("/echo")).text, "invalid-url");
}

// The probe of a script's song address (the source check) under the policy:
// the number and IPv6 forms of loopback and a redirect chain from a listed
// address into an unlisted one reach nothing; the probe works afterwards.
TEST_F(HttpRelayTest, PublicOnlyProbeReachesNoLoopbackForm) {
  FixtureServer hidden(echo);
  const std::string port = std::to_string(hidden.port());
  FixtureServer listed([&](FixtureExchange& ex) {
    const std::string& t = ex.request().target;
    // The chain's first two hops stay on the listed address, and the last one leaves for hidden
    // through an IPv4-mapped IPv6 literal.
    if (t == "/chain") return ex.respond(301, {{"Location", "/chain-2"}}, "");
    if (t == "/chain-2") return ex.respond(302, {{"Location", "http://[::ffff:127.0.0.1]:" + port + "/x"}}, "");
    ex.respond(200, {{"Content-Type", "audio/mpeg"}}, "ID3");
  });
  test::ScopedSimulatedServices seam(Json{{"loopback", {"127.0.0.1:" + std::to_string(listed.port())}}});
  auto probe = [&](const std::string& url) {
    return test::call(table_, app_, "probe_media_url", Json{{"url", url}, {"publicOnly", true}});
  };
  for (const std::string& url :
       {"http://127.1:" + port + "/x", "http://2130706433:" + port + "/x", "http://[::ffff:127.0.0.1]:" + port + "/x",
        "http://[::127.0.0.1]:" + port + "/x", "http://[::1]:" + port + "/x", "http://localhost:" + port + "/x",
        listed.url("/chain")}) {
    auto a = probe(url);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.text, "invalid-url") << url;
  }
  // Counts connections and not requests, so even a connection opened and dropped without sending
  // anything would be seen.
  EXPECT_EQ(hidden.connections(), 0);
  auto ok = probe(listed.url("/song.mp3"));
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.json()["statusCode"], 200);
}

TEST_F(HttpRelayTest, CancellationClosesTheConnectionMidBody) {
  std::atomic<bool> body_started{false};
  FixtureServer server([&](FixtureExchange& ex) {
    ex.write_head(200, {{"Content-Length", "100000"}});
    ex.write(std::string(1000, 'a'));
    body_started = true;
    // 99000 bytes in pieces of 100 every 20 ms take nearly 20 seconds, so the transfer is certain
    // to be unfinished when it is cancelled.
    ex.write_slowly(std::string(99000, 'b'), 100, 20ms);
  });
  auto pending = start(server.url("/stream"), Json::object(), "page1_1");
  // Waits at most about a second for the handler to get past the first bytes; the pause after it
  // gives them time to reach the relay, so the cancel strikes during the body.
  for (int i = 0; i < 500 && !body_started; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(body_started);
  std::this_thread::sleep_for(50ms);
  cancel("page1_1");
  // The five-second limit is far below what the body would take, so an answer within it comes from
  // the cancel and not from the transfer's end.
  auto a = pending.get(5s);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "cancelled");
  EXPECT_TRUE(server.wait_closed_by_client(1, 1s));
  // Cancelling again, or after the end, does nothing; the id is free again.
  cancel("page1_1");
  EXPECT_EQ(http::InFlightRegistry::shared().size(), 0u);
}

// "/quick" answers at once; every other path sends its head and holds its
// body until `release` (or until the client leaves).
test::FixtureHandler quick_or_held(const std::atomic<bool>& release) {
  // Keeps a reference to the flag, so the flag must outlive the server; the tests declare it first
  // for that reason.
  return [&release](FixtureExchange& ex) {
    if (ex.request().target == "/quick") return ex.respond(200, {}, "quick");
    // Sending the head at once puts the transfer in its body phase, and the declared length of 4
    // matches "held".
    ex.write_head(200, {{"Content-Length", "4"}});
    while (!release && !ex.stopping() && !ex.client_closed()) std::this_thread::sleep_for(2ms);
    ex.write("held");
  };
}

TEST_F(HttpRelayTest, InFlightRegistryPerWindowAndItsLimit) {
  std::atomic<bool> release{false};
  FixtureServer server(quick_or_held(release));
  std::vector<test::PendingCall> held;
  // The registry's size is read right after the loop with no waiting, so an id must already be
  // registered when start returns.
  for (int i = 0; i < 128; ++i) held.push_back(start(server.url("/hold"), Json::object(), "w_" + std::to_string(i)));
  EXPECT_EQ(http::InFlightRegistry::shared().size(), 128u);
  // The 129th, whatever its window, is refused and nothing is sent.
  EXPECT_EQ(request(server.url("/quick"), Json::object(), "w_extra").text, "request-limit");
  EXPECT_EQ(request(server.url("/quick"), Json::object(), "w_extra", "lyric").text, "request-limit");
  // Requests without an id are not limited.
  EXPECT_TRUE(request(server.url("/quick")).ok);
  // A cancel from another window does nothing to this one's request.
  cancel("w_0", "lyric");
  // Once one ends, a new one is accepted.
  cancel("w_1");
  // Waiting for the cancelled call's answer makes sure its slot is free before the next request
  // tries to take it.
  EXPECT_EQ(held[1].get(5s).text, "cancelled");
  auto again = request(server.url("/quick"), Json::object(), "w_extra");
  EXPECT_TRUE(again.ok) << again.text;

  release = true;
  for (size_t i = 0; i < held.size(); ++i) {
    // The answer of w_1 was already taken above. w_0 is not skipped: its success shows that the
    // cancel from the "lyric" window did not touch it.
    if (i == 1) continue;
    auto a = held[i].get(10s);
    EXPECT_TRUE(a.ok) << i << " " << a.text;
  }
  EXPECT_EQ(http::InFlightRegistry::shared().size(), 0u);
}

TEST_F(HttpRelayTest, DuplicateIdsEarlyCancelsAndReuse) {
  std::atomic<bool> release{false};
  FixtureServer server(quick_or_held(release));
  auto running = start(server.url("/hold"), Json::object(), "dup_1");
  // A second request with an id that is still running in the same window is refused with the same
  // code as a full registry, and the first one carries on.
  EXPECT_EQ(request(server.url("/quick"), Json::object(), "dup_1").text, "request-limit");
  // Ids are kept per window, so "minimode" may use dup_1 while the main window is still using it.
  auto other_window = request(server.url("/quick"), Json::object(), "dup_1", "minimode");
  EXPECT_TRUE(other_window.ok) << other_window.text;
  release = true;
  EXPECT_TRUE(running.get(5s).ok);

  // A cancel that overtakes its request is not lost: the request ends at
  // once and nothing is sent.
  const size_t sent_before = server.requests().size();
  cancel("early_1");
  EXPECT_EQ(request(server.url("/quick"), Json::object(), "early_1").text, "cancelled");
  // Comparing the server's request count before and after shows that the cancelled request never
  // left the relay.
  EXPECT_EQ(server.requests().size(), sent_before);
  // It is consumed: the id runs normally next time.
  EXPECT_TRUE(request(server.url("/quick"), Json::object(), "early_1").ok);
  // A late cancel, after its request ended, leaves a reuse of the id alone.
  cancel("early_1");
  // The registry must tell an id whose request has ended from one it has not met: the early cancel
  // above was remembered, this one must not be.
  EXPECT_TRUE(request(server.url("/quick"), Json::object(), "early_1").ok);
}

TEST_F(HttpRelayTest, ProxyFromTheSettingsThroughTinyproxy) {
  // The target listens on 127.0.0.2: 127.0.0.1 is on the proxy's bypass list.
  FixtureServer target(echo, "127.0.0.2");
  testing::TinyproxyProcess proxy({});
  const int port = proxy.port();

  // The keys are flat names containing dots, not nested objects.
  write_config(
      Json{{"network.proxy.enabled", true}, {"network.proxy.host", "127.0.0.1"}, {"network.proxy.port", port}}.dump());
  auto via_proxy = request(target.url("/through"));
  ASSERT_TRUE(via_proxy.ok) << via_proxy.text;
  Json seen = Json::parse(via_proxy.json()["body"].get<std::string>())["headers"];
  // The proxy adds a Via header to what it forwards, so finding its name in the request the target
  // saw proves the route taken.
  EXPECT_NE(seen.value("via", "").find("qirvo-test-proxy"), std::string::npos) << seen.dump();

  // A change of settings applies to the next request.
  write_config(R"({"network.proxy.enabled": false})");
  auto direct = request(target.url("/direct"));
  ASSERT_TRUE(direct.ok) << direct.text;
  EXPECT_FALSE(Json::parse(direct.json()["body"].get<std::string>())["headers"].contains("via"));
}

// Through the settings' proxy, every redirect of a public-only exchange is
// judged before libcurl follows it: a hop to 127.0.0.1 (which the proxy's
// bypass list would send directly) reaches nothing, for a script's request
// and for the source check's probe alike.
TEST_F(HttpRelayTest, PublicOnlyRedirectsThroughTheProxyAreJudgedHopByHop) {
  if (!testing::TinyproxyProcess::available()) GTEST_SKIP() << "tinyproxy is not installed";
  FixtureServer hidden(echo);
  FixtureServer listed(
      [&](FixtureExchange& ex) {
        if (ex.request().target == "/away") return ex.respond(302, {{"Location", hidden.url("/landed")}}, "");
        echo(ex);
      },
      "127.0.0.2");
  testing::TinyproxyProcess proxy({});
  write_config(
      Json{{"network.proxy.enabled", true}, {"network.proxy.host", "127.0.0.1"}, {"network.proxy.port", proxy.port()}}
          .dump());
  // Lists the first hop alone, so the target of the redirect stays forbidden.
  test::ScopedSimulatedServices seam(Json{{"loopback", {"127.0.0.2:" + std::to_string(listed.port())}}});
  const std::string away = "http://127.0.0.2:" + std::to_string(listed.port()) + "/away";
  for (const char* command : {"http_request", "probe_media_url"}) {
    Json args{{"url", away}, {"publicOnly", true}};
    if (std::string(command) == "http_request") args["options"] = Json::object();
    auto a = test::call(table_, app_, command, std::move(args));
    EXPECT_EQ(a.text, "invalid-url") << command;
  }
  EXPECT_TRUE(hidden.requests().empty());
  // The control for the refusals above: an allowed URL gets through and carries the proxy's Via
  // header, so the proxy was in use and working.
  auto ok = test::call(table_, app_, "http_request",
                       Json{{"url", "http://127.0.0.2:" + std::to_string(listed.port()) + "/echo"},
                            {"options", Json::object()},
                            {"publicOnly", true}});
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_NE(Json::parse(ok.json()["body"].get<std::string>())["headers"].value("via", "").find("qirvo-test-proxy"),
            std::string::npos);
}

// Transfers beyond the driver's connection bound wait for a connection
// instead of failing, and all of them complete.
TEST(CurlMultiDriverTest, TransfersBeyondTheBoundQueueAndComplete) {
  // inside is the number of handlers running at this moment, and most is the highest value it ever
  // reached.
  std::atomic<int> inside{0}, most{0};
  std::atomic<bool> release{false};
  FixtureServer server([&](FixtureExchange& ex) {
    const int now = ++inside;
    // Raises the maximum without a lock. With now at 2 and most at 1, the exchange stores 2; if
    // another thread got there first, the failed exchange reloads seen and the loop ends once it
    // is no smaller than now.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    while (!release && !ex.stopping()) std::this_thread::sleep_for(5ms);
    --inside;
    ex.respond(200, {}, "ok");
  });
  // Turns the driver's callback into something the test can wait for. A promise takes one value,
  // so finished must be called exactly once per transfer.
  struct Counted : http::Transfer {
    std::promise<CURLcode> done;
    void finished(CURLcode result, bool) override { done.set_value(result); }
  };
  // Two connections for six transfers, so four must wait for their turn.
  http::CurlMultiDriver driver(2);
  std::vector<std::shared_ptr<Counted>> transfers;
  const std::string url = server.url("/");
  for (int i = 0; i < 6; ++i) {
    auto t = std::make_shared<Counted>();
    curl_easy_setopt(t->easy(), CURLOPT_URL, url.c_str());
    // Closes the connection after its transfer, so the waiting ones have to open new connections
    // as the old ones go, instead of sharing the first two.
    curl_easy_setopt(t->easy(), CURLOPT_FORBID_REUSE, 1L);
    // The plus turns the lambda into a plain function pointer, which a variadic function like
    // curl_easy_setopt needs. Returning size * n tells libcurl that the data was consumed; a
    // smaller number would abort the transfer with a write error.
    curl_easy_setopt(
        t->easy(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    ASSERT_TRUE(driver.submit(t));
    transfers.push_back(t);
  }
  // Gives the first two transfers up to two seconds to reach the handler, which holds them until
  // release is set.
  for (int i = 0; i < 400 && inside < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // room for a third connection, were there no bound
  EXPECT_EQ(inside.load(), 2);
  release = true;
  for (auto& t : transfers) {
    auto result = t->done.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), CURLE_OK);
  }
  // Checked again after the end, because the bound must also hold while finished transfers are
  // being replaced by waiting ones.
  EXPECT_EQ(most.load(), 2);
}

}  // namespace
}  // namespace qirvo
