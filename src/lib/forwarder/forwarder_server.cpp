#include "forwarder/forwarder_server.h"

#include "core/text_bytes.h"
#include "http/curl_url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app_handle.h"
#include "core/dev_log.h"
#include "diagnostics/diagnostics_log.h"
#include "forwarder/forwarder_state.h"
#include "forwarder/forwarder_upstream.h"

namespace qirvo {

ForwarderPortState::ForwarderPortState()
    : token([] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
        unsigned char raw[16];
        randombytes_buf(raw, sizeof raw);
        char hex[sizeof raw * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
        return std::string(hex);
      }()) {}

namespace forwarder {

struct ForwarderServer::Shared {
  ForwarderConfig config;
  std::string token;
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::size_t> in_flight{0};
  // Process-wide counter of every incoming request, starting at 1.
  static std::atomic<std::uint64_t> next_request_id;
};
std::atomic<std::uint64_t> ForwarderServer::Shared::next_request_id{1};

namespace {

struct InFlightSlot {
  explicit InFlightSlot(std::atomic<std::size_t>& c) : counter(c) {}
  ~InFlightSlot() { counter.fetch_sub(1); }
  std::atomic<std::size_t>& counter;
};

bool token_matches(const std::string& expected, const QueryMap& query) {
  auto it = query.find("token");
  if (it == query.end() || it->second.size() != expected.size()) return false;
  return sodium_memcmp(it->second.data(), expected.data(), expected.size()) == 0;
}

struct ParsedTarget {
  std::string url, scheme, host;
};

// An absolute http or https URL, normalised by libcurl's URL parser (which
// also turns numeric host forms such as 0x7f.1 into dotted IPv4).
std::optional<ParsedTarget> parse_target(const std::string& text) {
  auto url = CurlUrl::parse(text, CURLU_NON_SUPPORT_SCHEME);
  if (!url) return std::nullopt;
  ParsedTarget t;
  t.scheme = ascii_lower(url->get(CURLUPART_SCHEME));
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  t.host = url->get(CURLUPART_HOST);
  if (t.host.empty()) return std::nullopt;
  t.url = url->get(CURLUPART_URL);
  if (t.url.empty()) return std::nullopt;
  return t;
}

void handle_forwarder_request(ClientConnection& client, const ForwarderServer::Shared& shared) {
  const ForwarderConfig& config = shared.config;
  auto request = client.read_request(static_cast<int>(config.request_head_timeout.count()));
  if (!request) {
    send_forwarder_error(client, 400, "bad request");
    return;
  }
  client.set_head_only(request->method == "HEAD");
  const std::uint64_t request_id = ForwarderServer::Shared::next_request_id.fetch_add(1);
  // Pages of other sites reach 127.0.0.1 too, directly or through a name
  // rebound to it: only a request addressed to this listener is served.
  const std::string expected_host = "127.0.0.1:" + std::to_string(shared.port.load());
  const std::string* host = request->header("host");
  if (!host || request->header_count("host") != 1 || *host != expected_host) {
    send_forwarder_error(client, 403, "forbidden");
    return;
  }
  if (request->method != "GET" && request->method != "HEAD") {
    send_forwarder_error(client, 405, "method not allowed", "Allow: GET, HEAD");
    return;
  }
  QueryMap query = parse_forwarder_query(request->target);
  if (!token_matches(shared.token, query)) {
    send_forwarder_error(client, 403, "forbidden");
    return;
  }

  ForwardJob job;
  job.start = std::chrono::steady_clock::now();
  auto diagnostic_id = valid_diagnostic_id(query);
  job.context = ForwarderRequestContext{request_id, diagnostic_id};

  auto url = query.find("url");
  if (url == query.end() || url->second.empty()) {
    send_forwarder_error(client, 400, "missing url parameter");
    return;
  }
  auto target = parse_target(url->second);
  if (!target) {
    send_forwarder_error(client, 400, "target url must use HTTP(S)");
    return;
  }
  auto public_only = query.find("publicOnly");
  job.public_only = public_only != query.end() && public_only->second == "1";
  job.request = &*request;
  job.query = &query;
  job.url = target->url;
  job.scheme = target->scheme;
  job.host = target->host;
  forward_upstream(client, job, config);
}

void forwarder_request_thread(int fd, std::shared_ptr<ForwarderServer::Shared> shared, bool over_cap) {
  InFlightSlot slot(shared->in_flight);
  ClientConnection client(fd);
  if (over_cap) {
    // Read the head first, so that closing does not reset the connection
    // before the client has seen the answer.
    (void)client.read_request(1000);
    send_forwarder_error(client, 503, "too many requests");
    return;
  }
  try {
    handle_forwarder_request(client, *shared);
  } catch (const std::exception& ex) {
    dev_warn("[forwarder]", std::string("request failed: ") + ex.what());
  }
}

}  // namespace

ForwarderServer::ForwarderServer(ForwarderConfig config, std::string token) : shared_(std::make_shared<Shared>()) {
  shared_->config = config;
  shared_->token = std::move(token);
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

ForwarderServer::~ForwarderServer() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::optional<std::string> ForwarderServer::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return error;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  shared_->port = ntohs(addr.sin_port);
  listen_fd_ = fd;
  return std::nullopt;
}

std::uint16_t ForwarderServer::port() const { return shared_->port.load(); }

void ForwarderServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Transient shortages must not end the forwarder for the rest of the
      // process; anything else (the listener closed or broken) does.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Up to the cap, requests are served; a second cap's worth is answered
    // 503 by short-lived threads; beyond that connections are dropped.
    const std::size_t busy = shared_->in_flight.fetch_add(1);
    if (busy >= 2 * shared_->config.max_in_flight) {
      shared_->in_flight.fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      std::thread(forwarder_request_thread, fd, shared_, busy >= shared_->config.max_in_flight).detach();
    } catch (const std::system_error&) {
      shared_->in_flight.fetch_sub(1);
      ::close(fd);
    }
  }
}

void ForwarderServer::stop() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

}  // namespace forwarder

void run_forwarder_server(AppHandle& app, forwarder::ForwarderConfig config) {
  auto& state = app.state<ForwarderPortState>();
  forwarder::ForwarderServer server(config, state.token);
  if (auto error = server.bind()) {
    dev_warn("[forwarder]", "failed to bind 127.0.0.1: " + *error);
    return;
  }
  state.port = server.port();
  try {
    app.events().emit("forwarder-port-changed", Json(server.port()));
  } catch (...) {
  }
  dev_info("[forwarder]", "listening on 127.0.0.1:" + std::to_string(server.port()));
  server.serve();
}

void start_media_forwarder(AppHandle& app) {
  std::thread([&app] { run_forwarder_server(app); }).detach();
}

}  // namespace qirvo
