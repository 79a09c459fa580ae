#pragma once
// Simulated internet services for the automated tests. A JSON file named by
// QIRVO_TEST_SERVICES, honoured only when the program runs with --automation,
// sends chosen host names to loopback fixture servers while URLs, Host
// headers and TLS names stay the real ones; adds a test CA to the trusted
// ones; lets the exact loopback addresses a test lists past the public-target
// policy; and carries configuration values of the services the tests
// simulate. Without the file (always, in a normal start) none of this exists
// and every function below is a no-op or answers "nothing".
//
// The file, every member optional:
//   {
//     "hosts":    {"api.example.com": 41001, "cdn.example.com:8443": 41002},
//     "loopback": ["127.0.0.1:41003", "[::1]:41004"],
//     "ca":       "/absolute/path/test-ca.pem",
//     "values":   {"service.key": "text"},
//     "dns":      {"rebound.example.com": "127.0.0.1"}
//   }
// "hosts": a host name (any port) or "name:port" (that port only) → a port on
// 127.0.0.1; "loopback": exact loopback address and port pairs a test's
// fixture listens on; "ca": a PEM file of the test CA; "values": texts;
// "dns": the address the web views' proxy gets as a name's DNS answer
// (judged like any answer: the way a test shows that a name pointing at this
// computer is refused).
#include <sys/socket.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;
struct curl_slist;

namespace qirvo {

inline constexpr const char* kSimulatedServicesVariable = "QIRVO_TEST_SERVICES";

struct SimulatedServices {
  struct HostRoute {
    std::string host;         // lower case, no trailing dot
    std::optional<int> port;  // none: every port of the host
    int target_port = 0;      // on 127.0.0.1
  };
  struct LoopbackTarget {
    std::string address;  // numeric, as parsed (no brackets)
    int port = 0;
  };
  std::vector<HostRoute> hosts;
  std::vector<LoopbackTarget> loopback;
  std::string ca_file;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> dns;  // lower-case name → numeric address

  // The simulated DNS answer for `name` (lower case, no trailing dot).
  std::optional<std::string> dns_answer(std::string_view name) const;

  // The route of `host` (any case, a trailing dot allowed) at `port`: a
  // port-specific entry wins over a host-wide one.
  const HostRoute* route(std::string_view host, int port) const;
};

// Reads the file's text; throws std::invalid_argument naming what is wrong.
SimulatedServices parse_simulated_services(std::string_view text);

// At start: reads the file named by QIRVO_TEST_SERVICES and installs it when
// `automation` is set; without automation a set variable is ignored with a
// warning on the developer log. Answers an error text for a file that cannot
// be read or is invalid (nothing installed then).
std::optional<std::string> load_simulated_services(bool automation);

// Installs (or, with null, removes) the process's simulated services. An
// installed record is never freed: libcurl handles keep pointers into it.
void install_simulated_services(std::shared_ptr<const SimulatedServices> services);
// The installed record, or null (the normal case).
const SimulatedServices* simulated_services();

// The connection set-up of a libcurl handle: the host map as connect-to
// entries and the test CA as the CA file (libcurl keeps its CA folder, the
// system store, beside it). Does nothing without simulated services.
void apply_simulated_services(CURL* easy);

// True when the public-target policy lets `host`:`port` through by the
// seam's say: a mapped host name, or a listed loopback address literal.
bool simulated_target_listed(std::string_view host, int port);
// True when a connection to `address` is one the seam lets through: exactly
// a listed loopback address and port, or a host map's target.
bool simulated_address_allowed(const sockaddr* address);

// A configuration value of a simulated service; none outside the tests.
std::optional<std::string> simulated_service_value(std::string_view key);

}  // namespace qirvo
