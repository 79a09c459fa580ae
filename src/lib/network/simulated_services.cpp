/*
 * Parses the JSON description of simulated services into one record, publishes it through an
 * atomic pointer and answers look-ups against it. At start load_simulated_services reads the file,
 * parse_simulated_services checks it, and install_simulated_services finishes the libcurl
 * connect-to list before the record becomes visible. Readers load the pointer and see a complete
 * record, which is not changed after it is published. A bad file surfaces as std::invalid_argument
 * inside the parser and as a returned text from the loader, with nothing installed.
 */
#include "network/simulated_services.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/dev_log.h"
#include "core/json.h"

namespace qirvo {
namespace {

// The loader asks for one byte more than this, so a file of exactly 1048576 bytes passes and a
// longer one is noticed.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Stored names and looked-up names both pass through here, which is why plain string comparison is
// enough later: "API.Example.com." becomes "api.example.com".
std::string lower_host(std::string_view host) {
  std::string out(host);
  while (!out.empty() && out.back() == '.') out.pop_back();
  // Only A to Z is changed, by arithmetic, so the process locale has no influence.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects the output of lower_host, since capitals are refused. A colon is refused too, which
// keeps the name from breaking the colon-separated connect-to entry built from it.
bool valid_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

int parse_port(std::string_view text, const std::string& where) {
  // Five digits at most keep the sum at or below 99999, so the int cannot overflow; the range
  // check after the loop then refuses 65536 to 99999.
  if (text.empty() || text.size() > 5) refuse(where + ": the port must be a number from 1 to 65535");
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') refuse(where + ": the port must be a number from 1 to 65535");
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) refuse(where + ": the port must be a number from 1 to 65535");
  return port;
}

int port_value(const Json& value, const std::string& where) {
  // The number 41001 passes, the text "41001" does not. The range is checked on 64 bits, before
  // the value is narrowed to int.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 65535)
    refuse(where + ": the target must be a port number from 1 to 65535");
  return static_cast<int>(value.get<std::int64_t>());
}

// The canonical text of a numeric loopback address; none for anything else.
std::optional<std::string> canonical_loopback(const std::string& address) {
  char canonical[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return std::nullopt;
    return inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6))
    return inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
  return std::nullopt;
}

// "127.0.0.1:80" or "[::1]:80" → the canonical address text and the port.
SimulatedServices::LoopbackTarget parse_loopback(const std::string& entry) {
  const std::string where = "loopback entry \"" + entry + "\"";
  std::string address;
  std::string_view port;
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find("]:");
    if (close == std::string::npos) refuse(where + ": expected [address]:port");
    // For "[::1]:41004" the "]:" is at index 4, so three characters from index 1 give "::1" and
    // the text from index 6 gives "41004".
    address = entry.substr(1, close - 1);
    port = std::string_view(entry).substr(close + 2);
  } else {
    const auto colon = entry.rfind(':');
    if (colon == std::string::npos) refuse(where + ": expected address:port");
    address = entry.substr(0, colon);
    port = std::string_view(entry).substr(colon + 1);
  }
  auto canonical = canonical_loopback(address);
  if (!canonical) refuse(where + ": not a numeric loopback address");
  return {*canonical, parse_port(port, where)};
}

// Keeps the record and the libcurl list derived from it behind one pointer, so a single store
// publishes both together.
struct Installed {
  std::shared_ptr<const SimulatedServices> services;
  curl_slist* connect_to = nullptr;  // "host:port:127.0.0.1:target" entries
};

std::atomic<const Installed*> current{nullptr};

// The acquire pairs with the release stores in install_simulated_services: a thread that sees the
// pointer also sees the finished list behind it.
const Installed* installed() { return current.load(std::memory_order_acquire); }

// The numeric address and port a socket address names.
std::optional<std::pair<std::string, int>> address_text(const sockaddr* address) {
  // The text comes from inet_ntop, as in canonical_loopback, so listed_address can compare the two
  // as strings.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::pair<std::string, int>(text, ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    return std::pair<std::string, int>(text, ntohs(in->sin6_port));
  }
  return std::nullopt;
}

// A listed loopback address and port, or the target of a host route.
bool listed_address(const SimulatedServices& s, const std::string& canonical, int port) {
  for (const auto& target : s.loopback)
    if (target.address == canonical && target.port == port) return true;
  if (canonical == "127.0.0.1")
    for (const auto& r : s.hosts)
      if (r.target_port == port) return true;
  return false;
}

}  // namespace

const SimulatedServices::HostRoute* SimulatedServices::route(std::string_view host, int port) const {
  const std::string name = lower_host(host);
  const HostRoute* any_port = nullptr;
  // A host-wide match is only remembered, because a port-specific one may follow. With "a.example"
  // to 41001 and "a.example:8443" to 41002, port 8443 gets the second and port 443 the first.
  for (const auto& r : hosts) {
    if (r.host != name) continue;
    // An empty optional never equals a number, so host-wide entries fall through to the next test.
    if (r.port == port) return &r;
    if (!r.port) any_port = &r;
  }
  return any_port;
}

std::optional<std::string> SimulatedServices::dns_answer(std::string_view name) const {
  auto it = dns.find(lower_host(name));
  if (it == dns.end()) return std::nullopt;
  return it->second;
}

// Throws at the first problem, so the caller gets a whole record or none.
SimulatedServices parse_simulated_services(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {
    refuse(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) refuse("the file must hold a JSON object");
  SimulatedServices s;
  for (const auto& [member, value] : doc.items()) {
    if (member == "hosts") {
      if (!value.is_object()) refuse("\"hosts\" must be an object of host names to ports");
      for (const auto& [key, target] : value.items()) {
        const std::string where = "host \"" + key + "\"";
        SimulatedServices::HostRoute r;
        const auto colon = key.find(':');
        // Without a colon, substr takes the whole key. A second colon ends up in the port text,
        // where parse_port refuses it.
        r.host = lower_host(key.substr(0, colon));
        if (!valid_host_name(r.host)) refuse(where + ": not a host name");
        if (colon != std::string::npos) r.port = parse_port(std::string_view(key).substr(colon + 1), where);
        r.target_port = port_value(target, where);
        // JSON keys that differ only in case or a trailing dot meet here as duplicates. The same
        // host with and without a port is not one, since an empty port differs from a set one.
        for (const auto& other : s.hosts)
          if (other.host == r.host && other.port == r.port) refuse(where + ": listed twice");
        s.hosts.push_back(std::move(r));
      }
    } else if (member == "loopback") {
      if (!value.is_array()) refuse("\"loopback\" must be a list of \"address:port\" texts");
      for (const auto& entry : value) {
        if (!entry.is_string()) refuse("\"loopback\" must be a list of \"address:port\" texts");
        s.loopback.push_back(parse_loopback(entry.get<std::string>()));
      }
    } else if (member == "ca") {
      if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().front() != '/')
        refuse("\"ca\" must be the absolute path of a PEM file");
      s.ca_file = value.get<std::string>();
    } else if (member == "values") {
      if (!value.is_object()) refuse("\"values\" must be an object of texts");
      for (const auto& [key, v] : value.items()) {
        if (!v.is_string()) refuse("value \"" + key + "\" must be a text");
        s.values[key] = v.get<std::string>();
      }
    } else if (member == "dns") {
      if (!value.is_object()) refuse("\"dns\" must be an object of host names to addresses");
      for (const auto& [key, v] : value.items()) {
        const std::string where = "dns name \"" + key + "\"";
        const std::string name = lower_host(key);
        if (!valid_host_name(name)) refuse(where + ": not a host name");
        unsigned char bytes[16];
        // The buffer fits either family and its content is dropped; only the validity counts.
        // Private addresses are accepted here because plan_web_connection judges the answer later.
        if (!v.is_string() || (inet_pton(AF_INET, v.get<std::string>().c_str(), bytes) != 1 &&
                               inet_pton(AF_INET6, v.get<std::string>().c_str(), bytes) != 1))
          refuse(where + ": the answer must be a numeric address");
        s.dns[name] = v.get<std::string>();
      }
    } else {
      // A misspelled member stops the load instead of being silently left out.
      refuse("unknown member \"" + member + "\"");
    }
  }
  return s;
}

// nullopt stands for success as well as for nothing to load; a text is returned only on failure.
std::optional<std::string> load_simulated_services(bool automation) {
  const char* path = std::getenv(kSimulatedServicesVariable);
  if (!path || !*path) return std::nullopt;
  if (!automation) {
    dev_warn("[test-services]", std::string(kSimulatedServicesVariable) +
                                    " is set but ignored: simulated services are honoured only with --automation");
    return std::nullopt;
  }
  const std::string prefix = std::string(kSimulatedServicesVariable) + " (" + path + "): ";
  std::ifstream file(path, std::ios::binary);
  if (!file) return prefix + "cannot be read";
  std::string text(kMaxFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount tells how much was really read, so the buffer shrinks to the file's content before the
  // size is judged.
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxFileBytes) return prefix + "larger than 1 MiB";
  try {
    auto services = std::make_shared<SimulatedServices>(parse_simulated_services(text));
    // Opened only to see that it can be read, so a wrong path shows at start and not later as a
    // failing TLS connection.
    if (!services->ca_file.empty() && !std::ifstream(services->ca_file))
      return prefix + "the CA file " + services->ca_file + " cannot be read";
    install_simulated_services(std::move(services));
  } catch (const std::invalid_argument& e) {
    return prefix + e.what();
  }
  dev_info("[test-services]", std::string("simulated services from ") + path);
  return std::nullopt;
}

void install_simulated_services(std::shared_ptr<const SimulatedServices> services) {
  if (!services) {
    // Handles already set up keep the old connect-to list; only later look-ups and set-ups see
    // nothing installed.
    current.store(nullptr, std::memory_order_release);
    return;
  }
  auto* next = new Installed{std::move(services)};
  for (const auto& r : next->services->hosts) {
    const std::string entry = r.host + ":" + (r.port ? std::to_string(*r.port) : std::string()) +
                              ":127.0.0.1:" + std::to_string(r.target_port);
    next->connect_to = curl_slist_append(next->connect_to, entry.c_str());
  }
  current.store(next, std::memory_order_release);
}

const SimulatedServices* simulated_services() {
  const Installed* i = installed();
  return i ? i->services.get() : nullptr;
}

void apply_simulated_services(CURL* easy) {
  const Installed* i = installed();
  if (!i) return;
  // libcurl keeps this list by pointer and does not copy it, so it has to outlive the handle's use
  // of it.
  if (i->connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, i->connect_to);
  if (!i->services->ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, i->services->ca_file.c_str());
}

bool simulated_target_listed(std::string_view host, int port) {
  const SimulatedServices* s = simulated_services();
  if (!s) return false;
  if (s->route(host, port)) return true;
  // URL hosts carry IPv6 literals in brackets, which inet_pton does not take. A name such as
  // "localhost" is not numeric and gets no match here; it needs a host route.
  std::string literal(host);
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  auto canonical = canonical_loopback(literal);
  return canonical && listed_address(*s, *canonical, port);
}

// Judges the socket address itself, with no name involved. The address must not be null, and its
// port takes part in the match.
bool simulated_address_allowed(const sockaddr* address) {
  const SimulatedServices* s = simulated_services();
  if (!s) return false;
  auto connected = address_text(address);
  if (!connected) return false;
  return listed_address(*s, connected->first, connected->second);
}

// A key listed with an empty text gives an empty text, which differs from the nullopt of an absent
// key.
std::optional<std::string> simulated_service_value(std::string_view key) {
  const SimulatedServices* s = simulated_services();
  if (!s) return std::nullopt;
  auto it = s->values.find(std::string(key));
  if (it == s->values.end()) return std::nullopt;
  return it->second;
}

}  // namespace qirvo
