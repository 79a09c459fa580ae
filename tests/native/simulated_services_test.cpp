// The tests' simulated services in the native clients: the file's form, the
// public-target policy letting through exactly the listed loopback addresses
// and the host map's targets, mapped https requests verified by the test CA
// in the relay, the forwarder and downloads.
#include "network/simulated_services.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "download/file_download.h"
#include "forwarder/forwarder_server.h"
#include "http/http_relay.h"
#include "support/http_fixture_client.h"
#include "support/http_fixture_server.h"
#include "support/simulated_services_scope.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

using test::FixtureExchange;
using test::FixtureServer;

// Answers with the Host header it was sent.
void echo_host(FixtureExchange& ex) {
  ex.respond(200, {{"Content-Type", "text/plain"}}, "host=" + ex.request().header("host"));
}

// One relay exchange: "ok <status> <body>" or the failure code.
std::string relay(const std::string& url, http::TargetPolicy policy) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  try {
    http::start_http_request(
        url, http::HttpOptions{}, ProxySettings{},
        [promise](http::RelayOutcome outcome) {
          if (auto* r = std::get_if<http::HttpResponse>(&outcome))
            promise->set_value("ok " + std::to_string(r->status_code) + " " + r->body);
          else if (auto* e = std::get_if<http::RelayError>(&outcome)) promise->set_value(e->code);
          else promise->set_value("probe?");
        },
        {}, policy);
  } catch (const http::RelayFailure& e) {
    return e.what();
  }
  return answer.get();
}

class Forwarder {
 public:
  Forwarder() : server_({}, token_) {
    EXPECT_FALSE(server_.bind());
    thread_ = std::thread([this] { server_.serve(); });
  }
  ~Forwarder() {
    server_.stop();
    thread_.join();
  }
  // "<status> <body>" of a public-only forward of `target`.
  std::string public_only(const std::string& target) {
    auto r = test::fetch("http://127.0.0.1:" + std::to_string(server_.port()) + "/?url=" + test::form_encode(target) +
                         "&publicOnly=1&token=" + token_);
    return std::to_string(r.status) + " " + r.body;
  }

 private:
  std::string token_ = "0123456789abcdef0123456789abcdef";
  forwarder::ForwarderServer server_;
  std::thread thread_;
};

TEST(SimulatedServicesFile, ReadsEveryMemberAndRefusesWhatIsWrong) {
  auto s = parse_simulated_services(R"({
    "hosts": {"API.Example.com.": 41001, "api.example.com:8443": 41002, "cdn.example.com": 41003},
    "loopback": ["127.0.0.1:41004", "[0:0::1]:41005"],
    "ca": "/tmp/ca.pem",
    "values": {"account.origin": "https://api.example.com"},
    "dns": {"Rebound.Example.com.": "127.0.0.1", "v6.example.com": "::"}})");
  ASSERT_EQ(s.hosts.size(), 3u);
  // A port-specific entry wins over the host-wide one; names match in any case.
  EXPECT_EQ(s.route("api.example.com", 443)->target_port, 41001);
  EXPECT_EQ(s.route("Api.Example.Com.", 8443)->target_port, 41002);
  EXPECT_EQ(s.route("example.com", 443), nullptr);
  ASSERT_EQ(s.loopback.size(), 2u);
  EXPECT_EQ(s.loopback[1].address, "::1");
  EXPECT_EQ(s.loopback[1].port, 41005);
  EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(s.values.at("account.origin"), "https://api.example.com");
  EXPECT_EQ(s.dns_answer("rebound.example.com"), "127.0.0.1");
  EXPECT_EQ(s.dns_answer("V6.example.com."), "::");
  EXPECT_EQ(s.dns_answer("example.com"), std::nullopt);
  EXPECT_TRUE(parse_simulated_services("{}").hosts.empty());

  const std::pair<const char*, const char*> refused[] = {
      {"[1]", "JSON object"},
      {"{", "not valid JSON"},
      {R"({"host": {}})", "unknown member \"host\""},
      {R"({"hosts": {"a b": 1}})", "not a host name"},
      {R"({"hosts": {"a.test": 0}})", "port number"},
      {R"({"hosts": {"a.test": "41001"}})", "port number"},
      {R"({"hosts": {"a.test:99999": 1}})", "from 1 to 65535"},
      {R"({"hosts": {"a.test": 1, "A.test": 2}})", "listed twice"},
      {R"({"loopback": ["10.0.0.1:80"]})", "not a numeric loopback address"},
      {R"({"loopback": ["localhost:80"]})", "not a numeric loopback address"},
      {R"({"loopback": ["127.0.0.1"]})", "expected address:port"},
      {R"({"loopback": ["127.0.0.1:0"]})", "from 1 to 65535"},
      {R"({"loopback": [8080]})", "\"address:port\""},
      {R"({"ca": "ca.pem"})", "absolute path"},
      {R"({"values": {"k": 1}})", "value \"k\" must be a text"},
      {R"({"dns": {"a.test": "localhost"}})", "numeric address"},
      {R"({"dns": {"a b": "127.0.0.1"}})", "not a host name"},
      {R"({"dns": ["a.test"]})", "host names to addresses"},
  };
  for (auto [text, expected] : refused) {
    try {
      parse_simulated_services(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << text << " → " << e.what();
    }
  }
  // The values are there while the services are installed, and only then.
  {
    test::ScopedSimulatedServices seam(Json{{"values", {{"account.origin", "https://a.test"}}}});
    EXPECT_EQ(simulated_service_value("account.origin"), "https://a.test");
    EXPECT_EQ(simulated_service_value("other"), std::nullopt);
  }
  EXPECT_EQ(simulated_service_value("account.origin"), std::nullopt);
}

// The start-up reader: only with automation, and a file it cannot use is an
// error that installs nothing.
TEST(SimulatedServicesFile, StartUpReadsTheFileOnlyUnderAutomation) {
  testing::TempHome home;
  const auto good = home.root() / "good.json";
  const auto no_ca = home.root() / "no-ca.json";
  testing::write_file(good, R"({"values": {"k": "v"}})");
  testing::write_file(no_ca, R"({"ca": ")" + (home.root() / "missing.pem").string() + R"("})");
  struct Case {
    std::string file;
    bool automation;
    std::string error;  // empty: none
    bool installed;
  } cases[] = {
      {good.string(), false, "", false},
      {good.string(), true, "", true},
      {(home.root() / "absent.json").string(), true, "cannot be read", false},
      {no_ca.string(), true, "missing.pem cannot be read", false},
  };
  for (const auto& c : cases) {
    ::setenv(kSimulatedServicesVariable, c.file.c_str(), 1);
    auto error = load_simulated_services(c.automation);
    if (c.error.empty()) EXPECT_EQ(error, std::nullopt) << c.file;
    else EXPECT_TRUE(error && error->find(c.error) != std::string::npos) << c.file << " → " << error.value_or("none");
    EXPECT_EQ(simulated_services() != nullptr, c.installed) << c.file;
    install_simulated_services(nullptr);
  }
  ::unsetenv(kSimulatedServicesVariable);
}

// Under the public-target policy, only the exact loopback address and port a
// test lists, and the host map's targets, pass; not another loopback address
// on a listed port, not [::1], not another port, not a redirect elsewhere.
TEST(SimulatedServicesPolicy, OnlyTheListedAddressesAndTheMappedHostsPass) {
  testing::TempHome home;
  FixtureServer unlisted(echo_host);
  FixtureServer mapped(echo_host);
  FixtureServer listed([&](FixtureExchange& ex) {
    if (ex.request().target == "/away") return ex.respond(302, {{"Location", unlisted.url("/")}}, "");
    echo_host(ex);
  });
  const std::string p = std::to_string(listed.port());
  test::ScopedSimulatedServices seam(
      Json{{"loopback", {"127.0.0.1:" + p}}, {"hosts", {{"svc.example.test", mapped.port()}}}});
  Forwarder forwarder;
  struct Case {
    std::string url;
    std::string host_seen;  // empty: refused
  } cases[] = {
      {"http://127.0.0.1:" + p + "/", "127.0.0.1:" + p},
      {"http://127.0.0.2:" + p + "/", ""},
      {"http://[::1]:" + p + "/", ""},
      {"http://127.0.0.1:" + std::to_string(unlisted.port()) + "/", ""},
      {"http://127.0.0.1:" + p + "/away", ""},
      {"http://svc.example.test/", "svc.example.test"},
      {"http://SVC.example.test:8080/", "svc.example.test:8080"},
      {"http://127.0.0.1:" + std::to_string(mapped.port()) + "/", "127.0.0.1:" + std::to_string(mapped.port())},
  };
  for (const auto& c : cases) {
    const std::string by_relay = relay(c.url, http::TargetPolicy::PublicOnly);
    const std::string by_forwarder = forwarder.public_only(c.url);
    if (c.host_seen.empty()) {
      EXPECT_EQ(by_relay, "invalid-url") << c.url;
      EXPECT_EQ(by_forwarder, "403 target url is not a public HTTP(S) address") << c.url;
    } else {
      EXPECT_EQ(by_relay, "ok 200 host=" + c.host_seen) << c.url;
      EXPECT_EQ(by_forwarder, "200 host=" + c.host_seen) << c.url;
    }
  }
  EXPECT_TRUE(unlisted.requests().empty());
}

// A mapped https name reaches its fixture with the real URL, Host and TLS
// name, verified against the test CA, in every native client; without the CA
// or for a name the certificate does not carry, TLS refuses.
TEST(SimulatedServicesTls, MappedHttpsRequestsAreVerifiedByTheTestCa) {
  testing::TempHome home;
  test::TlsFiles tls = test::make_test_ca(home.root() / "tls", {"api.example.test"});
  FixtureServer server(echo_host, "127.0.0.1", &tls);
  const std::string url = "https://api.example.test/hello";
  {
    test::ScopedSimulatedServices seam(
        Json{{"hosts", {{"api.example.test", server.port()}, {"alias.example.test", server.port()}}},
             {"ca", tls.ca_cert.string()}});
    EXPECT_EQ(relay(url, http::TargetPolicy::Any), "ok 200 host=api.example.test");
    EXPECT_EQ(relay(url, http::TargetPolicy::PublicOnly), "ok 200 host=api.example.test");
    EXPECT_EQ(Forwarder().public_only(url), "200 host=api.example.test");
    const auto file = home.root() / "hello.txt";
    std::atomic<bool> cancel{false};
    auto done = download::run_download(
        {.url = url, .path = file}, std::nullopt, cancel, [](const auto&) {}, [](const auto&) {});
    EXPECT_EQ(done.downloaded_bytes, std::string("host=api.example.test").size());
    EXPECT_EQ(testing::read_file(file), "host=api.example.test");
    EXPECT_EQ(relay("https://alias.example.test/", http::TargetPolicy::Any), "tls") << "a name the certificate lacks";
  }
  {
    test::ScopedSimulatedServices seam(Json{{"hosts", {{"api.example.test", server.port()}}}});
    EXPECT_EQ(relay(url, http::TargetPolicy::Any), "tls") << "without the test CA";
  }
  // Only the four verified exchanges got as far as a request.
  EXPECT_EQ(server.requests().size(), 4u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/hello");
}

}  // namespace
}  // namespace qirvo
