// The web views' proxy: every connection is judged by the address it goes
// to (names resolved once, by the proxy), the forwarder's literal address
// alone goes direct, mapped names reach their fixtures, the user's proxy is
// chained to, and a stop does not wait for open tunnels. Only loopback
// listeners are connected to; every other address appears only in the pure
// tables of the plan.
#include "network/web_view_proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"
#include "support/tinyproxy_process.h"

namespace qirvo {
namespace {

using forwarder::IpAddress;
using test::FixtureExchange;
using test::FixtureServer;

// The parse result is dereferenced unchecked, so pass only valid address literals.
IpAddress ip(const char* text) { return *forwarder::parse_ip_literal(text); }

// Gives "address port", the form the expected tables use. inet_ntop writes the shortened
// lower-case IPv6 form, so expected values must be written that way too.
std::string text_of(const WebConnectTarget& t) {
  char buffer[64] = {};
  inet_ntop(t.ip.v6 ? AF_INET6 : AF_INET, t.ip.bytes, buffer, sizeof buffer);
  return std::string(buffer) + " " + std::to_string(t.port);
}

// A resolver answering from a table and counting its questions.
struct TableResolver {
  // fn() copies this table into the resolver it returns, so fill it before calling fn(); later
  // changes do not reach that resolver.
  std::map<std::string, std::vector<IpAddress>> answers;
  // Shared rather than copied: the resolver counts into the same map that the test reads
  // afterwards through this struct.
  std::shared_ptr<std::map<std::string, int>> asked = std::make_shared<std::map<std::string, int>>();
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  WebNameResolver fn() const {
    // The closure owns its table and shares the counter and the lock, so it may outlive the
    // TableResolver it came from.
    return [answers = answers, asked = asked, lock = lock](const std::string& host) {
      std::lock_guard guard(*lock);
      ++(*asked)[host];
      auto it = answers.find(host);
      // A name that is not in the table resolves to no addresses, which is what the
      // "unknown.example" row relies on.
      return it == answers.end() ? std::vector<IpAddress>{} : it->second;
    };
  }
};

// Keeps the order of the planned targets, so the expected lists check the order of the addresses
// as well as their values. An empty list means the connection is refused.
std::vector<std::string> plan(std::string_view host, int port, const WebNameResolver& resolve) {
  std::vector<std::string> out;
  for (const auto& t : plan_web_connection(host, port, resolve)) out.push_back(text_of(t));
  return out;
}

TEST(WebViewProxyPlan, JudgesTheAddressesANameResolvesTo) {
  TableResolver dns;
  dns.answers = {
      {"machine-name", {ip("127.0.1.1")}},
      {"loopback.example", {ip("127.0.0.1")}},
      {"rebind.example", {ip("93.184.216.34"), ip("127.0.0.1")}},
      {"lan.example", {ip("192.168.1.20")}},
      {"link.example", {ip("169.254.169.254")}},
      {"zero.example", {ip("0.0.0.0")}},
      {"mapped.example", {ip("::ffff:127.0.0.1")}},
      {"public.example", {ip("93.184.216.34"), ip("2606:2800:220:1::1")}},
  };
  const auto resolve = dns.fn();
  // Every name except "unknown.example" and "localhost" has an answer in the table above, so an
  // empty plan for the others comes from judging the address. "rebind.example" mixes a public and
  // a loopback answer, and the one loopback answer refuses the whole name.
  const std::pair<const char*, std::vector<std::string>> table[] = {
      // Names: every answer must be public, and the plan holds exactly them.
      {"machine-name", {}},
      {"loopback.example", {}},
      {"rebind.example", {}},
      {"lan.example", {}},
      {"link.example", {}},
      {"zero.example", {}},
      {"mapped.example", {}},
      {"unknown.example", {}},
      {"localhost", {}},
      {"public.example", {"93.184.216.34 443", "2606:2800:220:1::1 443"}},
      {"PUBLIC.example.", {"93.184.216.34 443", "2606:2800:220:1::1 443"}},
      // Literals, bracketed or not, are judged as they stand, unresolved.
      {"[::]", {}},
      {"::", {}},
      {"[::ffff:0.0.0.0]", {}},
      {"[::ffff:7f00:1]", {}},
      {"0.0.0.0", {}},
      {"127.0.0.1", {}},
      {"127.0.0.1.", {}},
      {"[::1]", {}},
      {"[fe80::1%25eth0]", {}},
      {"10.1.2.3", {}},
      {"100.64.0.1", {}},
      {"[64:ff9b::7f00:1]", {}},
      {"[2002:7f00:1::]", {}},
      {"93.184.216.34", {"93.184.216.34 443"}},
      {"", {}},
  };
  for (const auto& [host, expected] : table) EXPECT_EQ(plan(host, 443, resolve), expected) << host;
  // Each name was asked once per plan; literals never.
  EXPECT_EQ(dns.asked->at("public.example"), 2);
  // Uses count() because at() would throw for a host that was never asked about.
  EXPECT_EQ(dns.asked->count("93.184.216.34"), 0u);
  EXPECT_EQ(dns.asked->count("::"), 0u);
  // Port 0 gives an empty plan even for a name whose answers are all public.
  EXPECT_EQ(plan("public.example", 0, resolve), std::vector<std::string>{});
}

TEST(WebViewProxyPlan, UnderSimulatedServicesOnlyFixturesAreReached) {
  test::ScopedSimulatedServices seam(Json{{"hosts", {{"api.example.test", 41001}, {"api.example.test:80", 41002}}},
                                          {"loopback", {"127.0.0.1:41003"}},
                                          {"dns",
                                           {{"rebound.example.test", "127.0.0.1"},
                                            {"listed.example.test", "127.0.0.1"},
                                            {"unspecified.example.test", "::"}}}});
  // This resolver gives a public address that passes the plan in the test above; here the
  // simulated services must keep it from being used.
  TableResolver dns;
  dns.answers = {{"public.example", {ip("93.184.216.34")}}};
  const auto resolve = dns.fn();
  const std::tuple<const char*, int, std::vector<std::string>> table[] = {
      {"api.example.test", 443, {"127.0.0.1 41001"}},
      {"API.example.test.", 80, {"127.0.0.1 41002"}},
      {"127.0.0.1", 41003, {"127.0.0.1 41003"}},
      {"127.0.0.1", 41004, {}},
      // A simulated DNS answer is judged like a real one.
      {"rebound.example.test", 443, {}},
      {"unspecified.example.test", 443, {}},
      {"listed.example.test", 41003, {"127.0.0.1 41003"}},
      // A public answer is never connected to in a test.
      {"public.example", 443, {}},
  };
  for (const auto& [host, port, expected] : table) EXPECT_EQ(plan(host, port, resolve), expected) << host;
}

// One request through the proxy: the body, or "curl: <error>".
std::string through(int proxy_port, const std::string& url, long timeout_ms = 10000,
                    const std::filesystem::path& ca = {}) {
  std::string body;
  CURL* h = curl_easy_init();
  // With socks5h curl hands the host name to the proxy. With plain socks5 curl would resolve it
  // first, and the proxy's own resolver would never be tested.
  const std::string socks = "socks5h://127.0.0.1:" + std::to_string(proxy_port);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, socks.c_str());
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  // Limits the whole transfer, so a tunnel that hangs ends as a "curl: " result and does not block
  // the test run.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. The callback must return the full byte count, since curl treats any
  // other number as a write error and aborts.
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(h);
  curl_easy_cleanup(h);
  // A body that arrived only in part is dropped when the transfer fails, so callers see either a
  // complete answer or an error.
  return code == CURLE_OK ? body : std::string("curl: ") + curl_easy_strerror(code);
}

TEST(WebViewProxy, ReachesLoopbackOnlyThroughTheForwardersLiteralAddress) {
  // The recorder listens on a real loopback port, so a request that slips past the proxy's
  // judgement would be seen here.
  FixtureServer recorder([](FixtureExchange& ex) { ex.respond(200, {}, "recorded"); });
  const int port = recorder.port();
  TableResolver dns;
  // Both names resolve to the recorder's own address, so a connection would succeed if the proxy
  // allowed it.
  dns.answers = {{"rebound.example", {ip("127.0.0.1")}}, {"machine-name", {ip("127.0.0.1")}}};
  WebViewProxy::Options options;
  options.resolve = dns.fn();
  options.direct = [port](std::string_view host, int p) { return host == "127.0.0.1" && p == port; };
  WebViewProxy proxy(std::move(options));
  const std::string at = ":" + std::to_string(port) + "/";
  const std::string refused = "curl: proxy handshake error";
  for (const std::string& url :
       std::vector<std::string>{"http://rebound.example" + at, "http://machine-name" + at, "http://[::]" + at,
                                "http://[::ffff:0.0.0.0]" + at, "http://[::ffff:127.0.0.1]" + at, "http://0.0.0.0" + at,
                                "http://localhost" + at, "http://127.0.0.2" + at})
    EXPECT_EQ(through(proxy.port(), url), refused) << url;
  // The error text only shows what curl was told; the empty record shows that none of the refused
  // URLs led to a connection that carried a request.
  EXPECT_TRUE(recorder.requests().empty());
  // The forwarder's own address and port, written as the pages write it.
  EXPECT_EQ(through(proxy.port(), "http://127.0.0.1" + at), "recorded");
  // One request in total, the permitted one, so the refusals above added nothing late.
  EXPECT_EQ(recorder.requests().size(), 1u);
}

TEST(WebViewProxy, ConnectsToTheAnswerItJudgedWithoutAskingAgain) {
  // Echoing the Host header shows that the page's name still reaches the server although the proxy
  // connects to an address.
  FixtureServer recorder([](FixtureExchange& ex) { ex.respond(200, {}, "host=" + ex.request().header("host")); });
  const int port = recorder.port();
  test::ScopedSimulatedServices seam(Json{{"loopback", {"127.0.0.1:" + std::to_string(port)}}});
  // A rebinding name: the first answer passes, any later one would not.
  auto asked = std::make_shared<std::atomic<int>>(0);
  WebViewProxy::Options options;
  options.resolve = [asked](const std::string&) {
    return std::vector<IpAddress>{ip(asked->fetch_add(1) == 0 ? "127.0.0.1" : "127.0.0.2")};
  };
  WebViewProxy proxy(std::move(options));
  EXPECT_EQ(through(proxy.port(), "http://rebind.example:" + std::to_string(port) + "/"),
            "host=rebind.example:" + std::to_string(port));
  // The request could also succeed if a second answer were fetched and ignored, so the number of
  // questions is checked separately.
  EXPECT_EQ(asked->load(), 1);
}

TEST(WebViewProxy, TunnelsMappedNamesAndStopsWithTunnelsOpen) {
  testing::TempHome home;
  // The certificate must carry the mapped name, because curl checks it against the host in the URL
  // and not against the loopback address the tunnel ends at.
  test::TlsFiles tls = test::make_test_ca(home.root() / "tls", {"page.example.test"});
  FixtureServer server([](FixtureExchange& ex) { ex.respond(200, {}, "host=" + ex.request().header("host")); },
                       "127.0.0.1", &tls);
  // Holds the stalled handler until the end of the test. The shared future can be copied into the
  // handler, which a plain future cannot.
  std::promise<void> release;
  auto released = release.get_future().share();
  FixtureServer stalled([released](FixtureExchange& ex) {
    // Promises ten bytes and sends none, so curl keeps waiting and the tunnel stays open.
    ex.write_head(200, {{"Content-Length", "10"}});
    released.wait();
  });
  test::ScopedSimulatedServices seam(
      Json{{"hosts", {{"page.example.test", server.port()}, {"stall.example.test", stalled.port()}}}});
  auto proxy = std::make_unique<WebViewProxy>(WebViewProxy::Options{});
  // The default timeout is spelled out only to reach the CA parameter behind it.
  EXPECT_EQ(through(proxy->port(), "https://page.example.test/", 10000, tls.ca_cert), "host=page.example.test");
  EXPECT_EQ(through(proxy->port(), "https://unmapped.example.test/"), "curl: proxy handshake error");

  // A tunnel still open when the proxy stops is closed, not waited for.
  auto pending =
      std::async(std::launch::async, [&] { return through(proxy->port(), "http://stall.example.test/", 20000); });
  while (stalled.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above ended because the stalled server has a request, so the tunnel is known to be
  // open, and the other thread has already read the port from the proxy that is destroyed here.
  proxy.reset();
  EXPECT_NE(pending.get().find("curl: "), std::string::npos);
  // Comes after the stop, so the proxy had to close the tunnel while the server was still holding
  // it. It must also come before the end of the test, because the stalled server is destroyed
  // before the promise and its handler would still be waiting.
  release.set_value();
}

TEST(WebViewProxy, ChainsToTheUsersProxyWithItsCredentials) {
  if (!testing::TinyproxyProcess::available()) GTEST_SKIP() << "tinyproxy is not installed";
  testing::TinyproxyProcess upstream({.user = "qirvo", .password = "s3cret"});
  FixtureServer recorder([](FixtureExchange& ex) { ex.respond(200, {}, "via tunnel"); });
  const int port = recorder.port();
  // "dns" resolves the name to loopback and "loopback" permits that address on the recorder's
  // port; without both entries the plan would be empty and the user's proxy would not be asked.
  test::ScopedSimulatedServices seam(
      Json{{"loopback", {"127.0.0.1:" + std::to_string(port)}}, {"dns", {{"listed.example.test", "127.0.0.1"}}}});
  // Builds proxies that differ only in the password, so a different outcome can come only from the
  // credentials.
  const auto chained = [&](std::string password) {
    WebViewProxy::Options options;
    options.upstream = WebUpstreamProxy{"127.0.0.1", upstream.port(), "qirvo", std::move(password)};
    return std::make_unique<WebViewProxy>(std::move(options));
  };
  const std::string url = "http://listed.example.test:" + std::to_string(port) + "/";
  auto good = chained("s3cret");
  EXPECT_EQ(through(good->port(), url), "via tunnel");
  // The user's proxy was asked for the judged address, not the name.
  EXPECT_NE(upstream.log().find("CONNECT 127.0.0.1:" + std::to_string(port)), std::string::npos) << upstream.log();
  // The baseline for the wrong password below, which must leave this count at one.
  EXPECT_EQ(recorder.requests().size(), 1u);
  auto wrong = chained("wrong");
  // Accepts any curl error, since what matters is that the call fails and the recorder sees no
  // second request.
  EXPECT_NE(through(wrong->port(), url).find("curl: "), std::string::npos);
  EXPECT_EQ(recorder.requests().size(), 1u);
  // A refused name never reaches the user's proxy.
  EXPECT_EQ(through(good->port(), "http://127.0.0.2:" + std::to_string(port) + "/"), "curl: proxy handshake error");
  EXPECT_EQ(upstream.log().find("127.0.0.2"), std::string::npos);
}

}  // namespace
}  // namespace qirvo
