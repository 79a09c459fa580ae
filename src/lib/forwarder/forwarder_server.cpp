#include "forwarder/forwarder_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/dev_log.h"
#include "core/text_bytes.h"
#include "diagnostics/diagnostics_log.h"
#include "forwarder/forwarder_state.h"
#include "forwarder/forwarder_upstream.h"
#include "forwarder/local_file.h"
#include "http/web_url.h"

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

  // The thread of every admitted request, by request id, with its client
  // socket (-1 once the request let go of it). A finished request lists its
  // id in `finished`; the accepting thread joins it. All under `mutex`.
  struct Running {
    std::thread thread;
    int fd = -1;
  };
  std::mutex mutex;
  std::map<std::uint64_t, Running> running;
  std::vector<std::uint64_t> finished;
  bool stopping = false;
  int listen_fd = -1;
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

// An absolute http or https URL, read as the page's own URL parser reads it
// (numeric host forms such as 0x7f.1 become dotted IPv4); the request goes
// to its serialisation without the fragment.
std::optional<ParsedTarget> parse_target(const std::string& text) {
  auto url = parse_web_url(text);
  if (!url) return std::nullopt;
  return ParsedTarget{url->href(false), url->scheme, url->host};
}

// The rest of an admitted request: its head passed the Host, method and
// token checks and it holds a slot.
void handle_forwarder_request(ClientConnection& client, const ForwarderServer::Shared& shared,
                              const IncomingRequest& request, const QueryMap& query, std::uint64_t request_id) {
  const ForwarderConfig& config = shared.config;
  ForwardJob job;
  job.start = std::chrono::steady_clock::now();
  auto diagnostic_id = valid_diagnostic_id(query);
  job.context = ForwarderRequestContext{request_id, diagnostic_id};

  // A local song: answered from the file itself, nothing is fetched.
  if (auto file = query.find("file"); file != query.end()) {
    serve_local_file(client, request, file->second);
    return;
  }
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
  job.request = &request;
  job.query = &query;
  job.url = target->url;
  job.scheme = target->scheme;
  job.host = target->host;
  forward_upstream(client, job, config);
}

// Marks a request finished before its socket closes, so that stop() never
// shuts down a number the system has handed out again.
struct RequestEnd {
  ForwarderServer::Shared& shared;
  std::uint64_t id;
  ~RequestEnd() {
    std::lock_guard lock(shared.mutex);
    if (auto it = shared.running.find(id); it != shared.running.end()) it->second.fd = -1;
    shared.finished.push_back(id);
  }
};

void forwarder_request_thread(int fd, std::shared_ptr<ForwarderServer::Shared> shared, IncomingRequest request,
                              QueryMap query, std::uint64_t request_id) {
  InFlightSlot slot(shared->in_flight);
  ClientConnection client(fd);
  RequestEnd end{*shared, request_id};
  client.set_head_only(request.method == "HEAD");
  try {
    handle_forwarder_request(client, *shared, request, query, request_id);
  } catch (const std::exception& ex) {
    dev_warn("[forwarder]", std::string("request failed: ") + ex.what());
  }
}

// A connection still sending its request head, read by the accepting thread.
struct PendingHead {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string buffer;
};

// Answers and closes a connection refused before it took a slot. The answer
// is one short write into a fresh socket's send buffer, so the accepting
// thread does not wait on the client.
void refuse(int fd, bool head_only, int status, const std::string& text, const char* extra_header = nullptr) {
  ClientConnection client(fd);
  client.set_head_only(head_only);
  send_forwarder_error(client, status, text, extra_header);
}

// A complete head: the Host, method and token checks, then a slot of its own
// thread, or 503 when every slot is taken.
void admit(int fd, IncomingRequest request, const std::shared_ptr<ForwarderServer::Shared>& shared) {
  const bool head_only = request.method == "HEAD";
  const std::uint64_t request_id = ForwarderServer::Shared::next_request_id.fetch_add(1);
  // Pages of other sites reach 127.0.0.1 too, directly or through a name
  // rebound to it: only a request addressed to this listener is served.
  const std::string expected_host = "127.0.0.1:" + std::to_string(shared->port.load());
  const std::string* host = request.header("host");
  if (!host || request.header_count("host") != 1 || *host != expected_host)
    return refuse(fd, head_only, 403, "forbidden");
  if (request.method != "GET" && request.method != "HEAD")
    return refuse(fd, head_only, 405, "method not allowed", "Allow: GET, HEAD");
  QueryMap query = parse_forwarder_query(request.target);
  if (!token_matches(shared->token, query)) return refuse(fd, head_only, 403, "forbidden");
  if (shared->in_flight.fetch_add(1) >= shared->config.max_in_flight) {
    shared->in_flight.fetch_sub(1);
    return refuse(fd, head_only, 503, "too many requests");
  }
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->stopping) {
      auto& entry = shared->running[request_id];
      try {
        entry.thread =
            std::thread(forwarder_request_thread, fd, shared, std::move(request), std::move(query), request_id);
        entry.fd = fd;
        return;
      } catch (const std::system_error&) {
        shared->running.erase(request_id);
      }
    }
  }
  shared->in_flight.fetch_sub(1);
  refuse(fd, head_only, 503, "too many requests");
}

// Joins the request threads that have ended, or, with `all`, every one.
void join_requests(ForwarderServer::Shared& shared, bool all) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(shared.mutex);
    if (all) {
      for (auto& [id, entry] : shared.running) ended.push_back(std::move(entry.thread));
      shared.running.clear();
    } else {
      for (std::uint64_t id : shared.finished) {
        auto it = shared.running.find(id);
        if (it == shared.running.end()) continue;
        ended.push_back(std::move(it->second.thread));
        shared.running.erase(it);
      }
    }
    shared.finished.clear();
  }
  for (auto& thread : ended)
    if (thread.joinable()) thread.join();
}

enum class HeadProgress { Waiting, Done };

// Reads what a pending connection has sent; admits or refuses it once its
// head is complete, malformed or cut off.
HeadProgress read_pending_head(PendingHead& p, const std::shared_ptr<ForwarderServer::Shared>& shared) {
  char chunk[4096];
  const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n > 0) p.buffer.append(chunk, static_cast<std::size_t>(n));
  // A complete head is served even when the client closed its sending side
  // right after it.
  IncomingRequest request;
  switch (scan_request_head(p.buffer, request)) {
    case HeadScan::Complete: admit(p.fd, std::move(request), shared); return HeadProgress::Done;
    case HeadScan::Bad: refuse(p.fd, false, 400, "bad request"); return HeadProgress::Done;
    case HeadScan::Incomplete: break;
  }
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    ::close(p.fd);
    return HeadProgress::Done;
  }
  return HeadProgress::Waiting;
}

}  // namespace

// libcurl sets itself up with the first transfer's handle (safely across
// threads): the TLS library stays unloaded until something is forwarded.
ForwarderServer::ForwarderServer(ForwarderConfig config, std::string token) : shared_(std::make_shared<Shared>()) {
  shared_->config = config;
  shared_->token = std::move(token);
}

ForwarderServer::~ForwarderServer() {
  stop();
  join_requests(*shared_, true);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::optional<std::string> ForwarderServer::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Non-blocking: a connection reset between poll and accept must not hold
  // the thread that reads every request head.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0 ||
      ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    std::string error = std::strerror(errno);
    ::close(fd);
    return error;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) {
    ::close(fd);
    return std::string("stopped");
  }
  shared_->port = ntohs(addr.sin_port);
  listen_fd_ = shared_->listen_fd = fd;
  return std::nullopt;
}

std::uint16_t ForwarderServer::port() const { return shared_->port.load(); }

void ForwarderServer::serve() {
  using Clock = std::chrono::steady_clock;
  const ForwarderConfig& config = shared_->config;
  std::deque<PendingHead> pending;  // oldest first
  std::vector<pollfd> polled;
  for (;;) {
    // A head not complete by its deadline is answered 400, as a malformed one.
    const auto now = Clock::now();
    while (!pending.empty()) {
      auto expired =
          std::find_if(pending.begin(), pending.end(), [&](const PendingHead& p) { return p.deadline <= now; });
      if (expired == pending.end()) break;
      refuse(expired->fd, false, 400, "bad request");
      pending.erase(expired);
    }
    int timeout_ms = -1;
    for (const auto& p : pending) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
    }
    polled.assign(1, pollfd{listen_fd_, POLLIN, 0});
    for (const auto& p : pending) polled.push_back(pollfd{p.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::deque<PendingHead> waiting;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (polled[i + 1].revents && read_pending_head(pending[i], shared_) == HeadProgress::Done) continue;
      waiting.push_back(std::move(pending[i]));
    }
    pending = std::move(waiting);
    join_requests(*shared_, false);
    if (!polled[0].revents) continue;

    // Every connection waiting in the backlog, then back to reading heads.
    bool listener_broken = false;
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Transient shortages must not end the forwarder for the rest of the
        // process; anything else (the listener closed or broken) does.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else if (errno != EAGAIN && errno != EWOULDBLOCK) listener_broken = true;
        break;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // A client usually sent its head with the connection: served at once,
      // it never waits behind idle ones.
      PendingHead fresh{fd, Clock::now() + config.request_head_timeout, {}};
      if (read_pending_head(fresh, shared_) == HeadProgress::Done) continue;
      if (pending.size() >= config.max_pending_heads) {
        ::close(pending.front().fd);
        pending.pop_front();
      }
      pending.push_back(std::move(fresh));
    }
    if (listener_broken) break;
  }
  for (const auto& p : pending) ::close(p.fd);
  join_requests(*shared_, true);
}

void ForwarderServer::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  if (shared_->listen_fd >= 0) ::shutdown(shared_->listen_fd, SHUT_RDWR);
  for (const auto& [id, entry] : shared_->running)
    if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RDWR);
}

}  // namespace forwarder

void run_forwarder_server(forwarder::ForwarderServer& server, ForwarderPortState& state,
                          const std::function<void(std::uint16_t)>& announce) {
  if (auto error = server.bind()) {
    dev_warn("[forwarder]", "failed to bind 127.0.0.1: " + *error);
    return;
  }
  state.port = server.port();
  try {
    announce(server.port());
  } catch (...) {
  }
  dev_info("[forwarder]", "listening on 127.0.0.1:" + std::to_string(server.port()));
  server.serve();
}

}  // namespace qirvo
