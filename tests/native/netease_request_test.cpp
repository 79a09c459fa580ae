// Requests of the account's web API against a TLS fixture on loopback that
// plays the service's origin (and a second host), reached by its real name
// through the simulated services.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "music_service/service_request.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

namespace ms = music_service;
using test::FixtureExchange;

// Without a slash at the end, as the Origin header is compared with it directly; the Referer check
// adds the slash.
constexpr const char* kOrigin = "https://music.example.test";

// One TLS server plays both hosts and tells them apart by the Host header. A test installs a
// handler per host with on, sends through send, which waits for the answer, and then reads the
// recorded requests back with seen.
class ServiceRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One certificate covers both names, so a request to the other host would get through and be
    // recorded instead of failing in the handshake.
    tls_ = test::make_test_ca(home_.root() / "tls", {"music.example.test", "other.example.test"});
    // Looks the handler up at each request and not when the server is built, so a handler
    // installed after SetUp takes effect.
    auto routed = [this](const char* host) {
      return [this, host](FixtureExchange& x) {
        std::function<void(FixtureExchange&)> h;
        {
          // The handler is copied under the lock and called outside it, so a slow handler holds up
          // neither on nor other requests.
          std::lock_guard lock(mutex_);
          h = handlers_[host];
        }
        // A host without a handler gets an empty function from the map, and then the plain 200
        // answer.
        if (h) h(x);
        else x.respond(200, {{"Content-Type", "text/plain"}}, "ok");
      };
    };
    server_ =
        std::make_unique<test::FixtureServer>(test::by_host({{"music.example.test", routed("music.example.test")},
                                                             {"other.example.test", routed("other.example.test")}}),
                                              "127.0.0.1", &tls_);
    // This comes after the server, whose port is known only once it runs. Both names lead to that
    // same port.
    seam_.emplace(Json{{"hosts", {{"music.example.test", server_->port()}, {"other.example.test", server_->port()}}},
                       {"ca", tls_.ca_cert.string()}});
  }

  void on(const std::string& host, std::function<void(FixtureExchange&)> h) {
    std::lock_guard lock(mutex_);
    handlers_[host] = std::move(h);
  }

  // The answer, or a Failure with the request's error text.
  struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Turns the callback style of start_service_request into a plain call that returns the answer or
  // throws Failure.
  ms::ServiceResponse send(ms::ServiceMethod method, const std::string& path, std::optional<std::string> body,
                           const std::string& cookies, const std::optional<HttpClientProxy>& proxy = std::nullopt,
                           ms::ServiceRequestLimits limits = {}) {
    const auto url = ms::service_url(kOrigin, path);
    // A different exception type from Failure, so that a mistyped path cannot pass for the failure
    // an EXPECT_THROW is waiting for.
    if (!url) throw std::logic_error("bad test path " + path);
    // The callback holds this local by reference. That works because send does not return before
    // the answer is set.
    std::promise<std::pair<std::optional<ms::ServiceResponse>, std::string>> answer;
    ms::start_service_request(
        kOrigin, method, *url, body, cookies, proxy,
        [&answer](std::optional<ms::ServiceResponse> response, std::string error) {
          answer.set_value({std::move(response), std::move(error)});
        },
        limits);
    // Blocks the test's thread until the callback has run, so requests sent one after the other
    // also arrive in that order.
    auto [response, error] = answer.get_future().get();
    if (!response) throw Failure(error);
    return *response;
  }

  // Requests for one host in the order the server recorded them. Only the start of the Host header
  // is compared, since a port may follow the name.
  std::vector<test::FixtureRequest> seen(const std::string& host) const {
    std::vector<test::FixtureRequest> out;
    for (auto& r : server_->requests())
      if (r.header("Host").starts_with(host)) out.push_back(r);
    return out;
  }

  testing::TempHome home_;
  test::TlsFiles tls_;
  std::unique_ptr<test::FixtureServer> server_;
  std::optional<test::ScopedSimulatedServices> seam_;
  std::mutex mutex_;
  std::map<std::string, std::function<void(FixtureExchange&)>> handlers_;
};

TEST_F(ServiceRequestTest, CarriesTheCookiesInOrderAndTheBrowserHeaders) {
  on("music.example.test", [](FixtureExchange& x) {
    // The four bytes are 你好 in GBK and are not valid UTF-8, so the check below passes only if the
    // charset is honoured.
    x.respond(200, {{"Content-Type", "application/json; charset=gbk"}}, "{\"t\":\"\xc4\xe3\xba\xc3\"}");
  });
  const auto post = send(ms::ServiceMethod::Post, "/weapi/x/../song?csrf_token=1", "params=a%2Bb",
                         ms::cookie_header_value({{"__csrf", "c1"}, {"MUSIC_U", "u1"}, {"b", "2"}}));
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "{\"t\":\"你好\"}");  // decoded by the declared charset
  // A POST without a body is still a form POST; a GET carries no body and
  // no Cookie header when the jar is empty.
  send(ms::ServiceMethod::Post, "/weapi/empty", std::nullopt, "");
  // A body given with a GET is dropped, not refused.
  send(ms::ServiceMethod::Get, "/api/lyric", "ignored", "");
  const auto requests = seen("music.example.test");
  ASSERT_EQ(requests.size(), 3u);
  const auto& p = requests[0];
  EXPECT_EQ(p.method, "POST");
  // The dot segments are gone while the query is left alone.
  EXPECT_EQ(p.target, "/weapi/song?csrf_token=1");
  EXPECT_EQ(p.header("Cookie"), "__csrf=c1; MUSIC_U=u1; b=2");
  EXPECT_EQ(p.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(p.header("Origin"), kOrigin);
  EXPECT_EQ(p.header("Referer"), std::string(kOrigin) + "/");
  EXPECT_EQ(p.header("User-Agent"), ms::kServiceUserAgent);
  EXPECT_EQ(p.body, "params=a%2Bb");
  const auto& empty = requests[1];
  EXPECT_EQ(empty.method, "POST");
  EXPECT_EQ(empty.header("Content-Type"), "application/x-www-form-urlencoded");
  // The empty POST states its length, so the server need not guess whether a body follows.
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_FALSE(empty.has_header("Cookie"));
  const auto& get = requests[2];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.body, "");
  EXPECT_FALSE(get.has_header("Cookie"));
  // The Origin header goes with the POST only.
  EXPECT_FALSE(get.has_header("Origin"));
  EXPECT_FALSE(get.has_header("Content-Type"));
}

TEST_F(ServiceRequestTest, AnErrorStatusIsAnAnswerWithItsBody) {
  on("music.example.test", [](FixtureExchange& x) { x.respond(404, {{"Content-Type", "text/plain"}}, "no such"); });
  // Failure is for requests that got no usable answer; send would have thrown if a 404 counted as
  // one.
  const auto r = send(ms::ServiceMethod::Get, "/missing", std::nullopt, "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no such");
}

// Covers three outcomes: a redirect within the origin is followed with the cookies, one that
// leaves it is handed back as the answer, and an endless one fails.
TEST_F(ServiceRequestTest, RedirectsKeepTheCookiesOnTheOriginOnly) {
  const std::string port = std::to_string(server_->port());
  on("music.example.test", [port](FixtureExchange& x) {
    const auto& t = x.request().target;
    // A 303 turns the POST into a GET without its body, while a 307 repeats both method and body.
    // The landing answer spells out which arrived.
    if (t == "/post-303") return x.respond(303, {{"Location", "/landing"}}, "");
    if (t == "/post-307") return x.respond(307, {{"Location", "/landing"}}, "");
    if (t == "/away") return x.respond(302, {{"Location", "https://other.example.test/took"}}, "moved away");
    if (t == "/plain") return x.respond(301, {{"Location", "http://music.example.test/took"}}, "to http");
    // The same host with its port written out is another origin, even though this port reaches the
    // same server.
    if (t == "/port") return x.respond(302, {{"Location", "https://music.example.test:" + port + "/took"}}, "port");
    if (t == "/loop") return x.respond(302, {{"Location", "/loop"}}, "");
    x.respond(200, {}, "landed " + x.request().method + " " + x.request().body);
  });
  const std::string cookies = "MUSIC_U=secret";
  EXPECT_EQ(send(ms::ServiceMethod::Post, "/post-303", "a=1", cookies).body, "landed GET ");
  EXPECT_EQ(send(ms::ServiceMethod::Post, "/post-307", "a=1", cookies).body, "landed POST a=1");
  // Another host, plain http and another port each stop the redirect, and the caller gets the 301
  // or 302 itself.
  for (const char* off : {"/away", "/plain", "/port"}) {
    const auto r = send(ms::ServiceMethod::Get, off, std::nullopt, cookies);
    EXPECT_TRUE(r.status == 301 || r.status == 302) << off;
  }
  EXPECT_THROW(send(ms::ServiceMethod::Get, "/loop", std::nullopt, cookies), Failure);

  // Includes the requests made by following a redirect, so the cookies are sent again on each hop
  // within the origin.
  for (const auto& r : seen("music.example.test")) EXPECT_EQ(r.header("Cookie"), cookies) << r.target;
  EXPECT_TRUE(seen("other.example.test").empty());
  // All redirects off the origin point to /took, so one that was followed would show up here under
  // either host.
  for (const auto& r : server_->requests()) EXPECT_NE(r.target, "/took");
  // The loop: the first request and ten redirects followed, no more.
  int loops = 0;
  for (const auto& r : server_->requests()) loops += r.target == "/loop";
  EXPECT_EQ(loops, 11);
}

TEST_F(ServiceRequestTest, AnAnswerOverTheCapIsRefused) {
  on("music.example.test", [](FixtureExchange& x) {
    const std::string& t = x.request().target;
    // The cap is inclusive: 4096 bytes pass and 4097 are refused.
    const std::size_t size = t == "/big" ? 4097 : 4096;
    if (t == "/chunked") {
      x.write_head(200, {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}});
      // Five chunks of 1024 make 5120 bytes. The first four exactly fill the cap of 4096, and the
      // fifth goes over it.
      for (int i = 0; i < 5; ++i) x.write_chunk(std::string(1024, 'c'));
      x.end_chunks();
      return;
    }
    x.respond(200, {}, std::string(size, 'x'));
  });
  ms::ServiceRequestLimits limits;
  // Only the cap on the body is changed; the other limits keep their defaults.
  limits.max_body = 4096;
  EXPECT_EQ(send(ms::ServiceMethod::Get, "/fits", std::nullopt, "", std::nullopt, limits).body.size(), 4096u);
  EXPECT_THROW(send(ms::ServiceMethod::Get, "/big", std::nullopt, "", std::nullopt, limits), Failure);
  // Without a length the cap holds while the body arrives.
  EXPECT_THROW(send(ms::ServiceMethod::Get, "/chunked", std::nullopt, "", std::nullopt, limits), Failure);
}

TEST_F(ServiceRequestTest, GoesThroughTheConfiguredProxy) {
  // A missing tinyproxy fails the test instead of skipping it, so the proxy path cannot go
  // untested unnoticed.
  if (!testing::TinyproxyProcess::available()) FAIL() << "tinyproxy is not installed (scripts/install.sh installs it)";
  testing::TinyproxyProcess proxy({"qirvo", "pass-1"});
  HttpClientProxy through{"http://127.0.0.1:" + std::to_string(proxy.port()), "qirvo", "pass-1", ""};
  const auto r = send(ms::ServiceMethod::Get, "/via", std::nullopt, "MUSIC_U=u", through);
  EXPECT_EQ(r.status, 200);
  // An https request passes a proxy through a CONNECT tunnel. Its trace in the log shows that the
  // request did not go to the server directly.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
  // A proxy that refuses the credentials is the request's failure.
  HttpClientProxy wrong = through;
  wrong.password = "nope";
  // The request must not fall back to a direct connection, which would have succeeded here.
  EXPECT_THROW(send(ms::ServiceMethod::Get, "/via", std::nullopt, "", wrong), Failure);
}

}  // namespace
}  // namespace qirvo
