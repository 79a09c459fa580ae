/*
 * Runs a SOCKS5 server on a loopback port and carries each allowed connection directly or through
 * the user's HTTP proxy. One thread accepts, and each client gets its own thread, which reads the
 * request, has the destination judged, connects and then copies bytes both ways. Connections go to
 * the numeric addresses that were judged, so a second name look-up cannot change the destination.
 * The threads share the tunnel list and the set of open sockets under mutex_. To stop, the
 * destructor sets stopping_ and shuts those sockets down, which wakes blocked threads so that they
 * can be joined.
 */
#include "network/web_view_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/text_bytes.h"
#include "network/simulated_services.h"

namespace qirvo {

using forwarder::IpAddress;

namespace {

// SOCKS5 reply codes used here.
constexpr unsigned char kSucceeded = 0x00;
// Also the answer for a name without any address, since plan_web_connection returns an empty plan
// in both cases.
constexpr unsigned char kNotAllowed = 0x02;
constexpr unsigned char kHostUnreachable = 0x04;
constexpr unsigned char kCommandNotSupported = 0x07;
constexpr unsigned char kAddressNotSupported = 0x08;

// A connection attempt gives up after this; the stop is looked at between
// slices of it.
constexpr int kConnectTimeoutMs = 30000;
constexpr int kConnectSliceMs = 200;
// The longest answer head the user's proxy may send to a CONNECT.
constexpr std::size_t kMaxProxyAnswer = 16 * 1024;

// recv may deliver less than asked, hence the loop. A peer that closes early counts as failure,
// and a size of zero succeeds without reading.
bool read_exact(int fd, unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the process
    // by default.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool reply(int fd, unsigned char code) {
  const char answer[10] = {5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  return write_all(fd, answer, sizeof answer);
}

// The greeting and the CONNECT request; the destination's host (a name or
// numeric text) and port.
bool read_request(int fd, std::string& host, int& port, unsigned char& failure) {
  // False means the client is dropped without a reply; true with `failure` set means an error
  // reply is still owed. `failure` is not touched on success, so the caller must start it at
  // kSucceeded.
  unsigned char head[2];
  if (!read_exact(fd, head, 2) || head[0] != 5) return false;
  // The count is a single byte, so 255 entries fit every greeting.
  unsigned char methods[255];
  if (!read_exact(fd, methods, head[1])) return false;
  bool no_auth = false;
  for (int i = 0; i < head[1]; ++i) no_auth = no_auth || methods[i] == 0;
  // Method 0 is "no authentication". A client that does not offer it is told 0xFF, none
  // acceptable, and dropped.
  const char choice[2] = {5, static_cast<char>(no_auth ? 0x00 : 0xFF)};
  if (!write_all(fd, choice, 2) || !no_auth) return false;

  unsigned char request[4];
  if (!read_exact(fd, request, 4) || request[0] != 5) return false;
  char text[INET6_ADDRSTRLEN] = {};
  // Address types 1, 4 and 3 are IPv4, IPv6 and a name. Numeric ones become text so that all three
  // continue as one host string.
  if (request[3] == 1) {
    unsigned char a[4];
    if (!read_exact(fd, a, 4)) return false;
    host = inet_ntop(AF_INET, a, text, sizeof text);
  } else if (request[3] == 4) {
    unsigned char a[16];
    if (!read_exact(fd, a, 16)) return false;
    host = inet_ntop(AF_INET6, a, text, sizeof text);
  } else if (request[3] == 3) {
    unsigned char length;
    if (!read_exact(fd, &length, 1)) return false;
    host.resize(length);
    if (!read_exact(fd, reinterpret_cast<unsigned char*>(host.data()), length)) return false;
  } else {
    // The length of an unknown address type is not known, so the port behind it cannot be found
    // and reading stops here.
    failure = kAddressNotSupported;
    return true;
  }
  unsigned char p[2];
  if (!read_exact(fd, p, 2)) return false;
  // The port arrives high byte first: 0x01 0xBB gives 443.
  port = (p[0] << 8) | p[1];
  // Only command 1, CONNECT, is served. It is checked last, when the whole request has been read.
  if (request[1] != 1) failure = kCommandNotSupported;
  return true;
}

// The address bytes are already in network order and are copied as they are; only the port is
// swapped. `length` receives the size of the family's own structure, which connect needs.
sockaddr_storage socket_address(const IpAddress& ip, int port, socklen_t& length) {
  sockaddr_storage out{};
  if (ip.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in6->sin6_addr, ip.bytes, 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&in4->sin_addr, ip.bytes, 4);
    length = sizeof(sockaddr_in);
  }
  return out;
}

std::string numeric_text(const IpAddress& ip) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes, text, sizeof text);
  return text;
}

std::string host_without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// Copies both ways until both sides have ended (each end passed on as a
// half-close) or either fails.
void splice(int a, int b) {
  // There is no time-out: an idle tunnel sleeps until traffic arrives or the destructor shuts its
  // sockets down.
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[64 * 1024];
  while (open[0] || open[1]) {
    // A side that has ended must not be polled for input again: end of stream counts as readable,
    // so poll would return at once each round.
    for (int i = 0; i < 2; ++i) fds[i].events = open[i] ? POLLIN : 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go to recv as well, which first delivers what is still buffered and
      // then tells an end from a failure.
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        // Only this direction ends. A client that has finished sending can still receive the rest
        // of its answer.
        open[i] = false;
        ::shutdown(fds[1 - i].fd, SHUT_WR);
        continue;
      }
      // Blocks until the other side has taken the data, so a slow receiver holds back the reading
      // and no more than one buffer is kept.
      if (!write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

// Blocks its thread for the look-up. A failed look-up gives an empty list, and the system's order
// of addresses is kept.
std::vector<IpAddress> resolve_with_system(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No IPv6 answers to try on a machine without IPv6 (each would cost a
  // failed connection first).
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::vector<IpAddress> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* ai = list; ai; ai = ai->ai_next)
    if (auto ip = forwarder::ip_from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  freeaddrinfo(list);
  return out;
}

// Decides where a request may go; an empty plan means refused or without an address. Host routes
// come first, then numeric literals, then simulated DNS answers, and the resolver is asked last.
std::vector<WebConnectTarget> plan_web_connection(std::string_view host, int port, const WebNameResolver& resolve) {
  // Normalised before any comparison: "[::1]" becomes "::1" and "Example.COM." becomes
  // "example.com". A host made only of dots ends up empty and is refused.
  std::string name = ascii_lower(host_without_brackets(host));
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || port < 1 || port > 65535) return {};
  const SimulatedServices* services = simulated_services();
  if (services)
    if (const auto* route = services->route(name, port)) {
      IpAddress loopback;
      loopback.bytes[0] = 127;
      loopback.bytes[3] = 1;
      return {{loopback, route->target_port}};
    }

  std::vector<IpAddress> addresses;
  // A numeric host needs no look-up but passes the same checks below as a resolved one.
  if (auto literal = forwarder::parse_ip_literal(name)) {
    addresses.push_back(*literal);
  } else {
    if (services)
      if (auto answer = services->dns_answer(name))
        if (auto ip = forwarder::parse_ip_literal(*answer)) addresses.push_back(*ip);
    if (addresses.empty()) addresses = resolve(name);
  }
  if (addresses.empty()) return {};

  std::vector<WebConnectTarget> out;
  for (const auto& ip : addresses) {
    socklen_t length = 0;
    const sockaddr_storage address = socket_address(ip, port, length);
    const auto* sa = reinterpret_cast<const sockaddr*>(&address);
    // One answer that is not public refuses the name: a rebinding name
    // mixes a public answer with a private one.
    if (!forwarder::connection_allowed(sa)) return {};
    // The tests' pages never reach a public address. (Their other answers
    // are judged as they would be outside the tests.)
    if (services && forwarder::is_public_ip(ip) && !simulated_address_allowed(sa)) return {};
    out.push_back({ip, port});
  }
  return out;
}

namespace {

// A TCP connection to `address`, given up after the time-out or at the stop.
int connect_to(const sockaddr* address, socklen_t length, const std::atomic<bool>& stopping,
               const std::function<void(int, bool)>& track) {
  // Non-blocking, so that connect returns at once and the loop can watch for the stop. On success
  // the caller owns the socket, which stays tracked until the caller removes it.
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  track(fd, true);
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    // Time is counted in slices, at most 30000 / 200 = 150 rounds, not measured by a clock.
    for (int waited = 0; waited < kConnectTimeoutMs && !stopping; waited += kConnectSliceMs) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kConnectSliceMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      // Writable only means that the attempt is over; a refused connection reports it too.
      // SO_ERROR tells which it was.
      int error = 0;
      socklen_t size = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      break;
    }
  }
  if (!connected || stopping) {
    // Untracked before closing: a closed descriptor's number can be reused at once, and the
    // destructor could then shut down a stranger's socket.
    track(fd, false);
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The socket is back in blocking mode here, which read_exact and write_all rely on, as they take
  // EAGAIN for a failure.
  return fd;
}

std::string basic_credentials(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  // The length macro counts a terminating zero, which the resize below drops: three input bytes
  // need five here and leave four characters.
  std::string text(sodium_base64_ENCODED_LEN(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(pair.data()), pair.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Whether the user's proxy answered the CONNECT with 2xx; reads exactly the
// answer's head, so that what follows belongs to the tunnel.
bool tunnel_granted(int fd) {
  std::string head;
  char c = 0;
  while (head.size() < kMaxProxyAnswer && !head.ends_with("\r\n\r\n")) {
    // A proxy that closes before the blank line has not granted the tunnel.
    if (!read_exact(fd, reinterpret_cast<unsigned char*>(&c), 1)) return false;
    head.push_back(c);
  }
  // "HTTP/1.x 2.."
  return head.size() > 12 && head.starts_with("HTTP/1.") && head[8] == ' ' && head[9] == '2';
}

}  // namespace

WebViewProxy::WebViewProxy(Options options) : options_(std::move(options)) {
  // The port stays 0 for bind, so the system picks a free one, and getsockname reads it back for
  // port_.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so the socket has to be closed here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("the web views' proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the new thread uses the listening socket at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

WebViewProxy::~WebViewProxy() {
  // Set before the shutdown, so that the accept call it wakes is taken as the stop. Once the
  // acceptor is joined, no new tunnel can appear in tunnels_.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<Tunnel> tunnels;
  {
    std::lock_guard lock(mutex_);
    // Wakes threads blocked on these sockets. Closing stays with the thread that owns each one.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Taken out so that the joins happen without the lock: an ending tunnel calls track, which
    // needs mutex_, and joining under it would deadlock.
    tunnels.swap(tunnels_);
  }
  // A tunnel waits at most for one name look-up and one connection slice.
  for (auto& t : tunnels) t.thread.join();
}

void WebViewProxy::track(int fd, bool add) {
  // With the lock, a socket added around the stop is caught either way: the destructor's loop
  // finds it in the set, or the check below sees stopping_.
  std::lock_guard lock(mutex_);
  if (!add) {
    open_fds_.erase(fd);
    return;
  }
  open_fds_.insert(fd);
  // A tunnel opened while stopping is ended at once.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void WebViewProxy::accept_loop() {
  for (;;) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Must come before the lock below, since track takes the same mutex.
    track(client, true);
    std::lock_guard lock(mutex_);
    // Finished threads are collected when the next client arrives. `done` is the last thing a
    // thread sets, so this join hardly waits.
    std::erase_if(tunnels_, [](Tunnel& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    // Shared by the thread and its list entry, because the entry may move when the vector grows or
    // is cleaned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    tunnels_.push_back({std::thread([this, client, done] {
                          serve(client);
                          done->store(true);
                        }),
                        done});
  }
}

// Through the user's proxy to `host` (numeric) at `port`: the tunnel's
// socket, or -1.
int WebViewProxy::open_upstream(const std::string& host, int port) {
  // The caller must have checked that an upstream proxy is set.
  const WebUpstreamProxy& up = *options_.upstream;
  const auto tracker = [this](int fd, bool add) { track(fd, add); };
  int fd = -1;
  // The user's own proxy is reached wherever it is: it is their setting.
  for (const auto& ip : forwarder::parse_ip_literal(up.host) ? std::vector{*forwarder::parse_ip_literal(up.host)}
                                                             : resolve_with_system(up.host)) {
    socklen_t length = 0;
    const sockaddr_storage address = socket_address(ip, up.port, length);
    fd = connect_to(reinterpret_cast<const sockaddr*>(&address), length, stopping_, tracker);
    // The first address that accepts a connection is used; if the proxy there refuses the CONNECT,
    // the others are not tried.
    if (fd >= 0) break;
  }
  if (fd < 0) return -1;
  // IPv6 needs brackets to set its colons apart from the port: "[2001:db8::1]:443".
  const std::string target =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!up.username.empty())
    request += "Proxy-Authorization: Basic " + basic_credentials(up.username, up.password) + "\r\n";
  request += "\r\n";
  if (write_all(fd, request.data(), request.size()) && tunnel_granted(fd)) return fd;
  track(fd, false);
  ::close(fd);
  return -1;
}

// Owns the client socket: every path runs to the end, where it is untracked and closed.
void WebViewProxy::serve(int client) {
  std::string host;
  int port = 0;
  unsigned char failure = kSucceeded;
  if (read_request(client, host, port, failure)) {
    int upstream = -1;
    if (failure != kSucceeded) {
      reply(client, failure);
    } else if (const auto literal = forwarder::parse_ip_literal(host_without_brackets(host));
               literal && options_.direct && options_.direct(numeric_text(*literal), port)) {
      // Numeric hosts that options_.direct accepts go past both plan_web_connection and the user's
      // proxy.
      socklen_t length = 0;
      const sockaddr_storage address = socket_address(*literal, port, length);
      upstream = connect_to(reinterpret_cast<const sockaddr*>(&address), length, stopping_,
                            [this](int fd, bool add) { track(fd, add); });
      if (upstream < 0) reply(client, kHostUnreachable);
    } else if (const auto plan = plan_web_connection(host, port, options_.resolve); plan.empty()) {
      reply(client, kNotAllowed);
    } else {
      for (const auto& target : plan) {
        if (options_.upstream) {
          // The proxy gets the judged numeric address and not the name, so it has nothing to
          // resolve by itself.
          upstream = open_upstream(numeric_text(target.ip), target.port);
        } else {
          socklen_t length = 0;
          const sockaddr_storage address = socket_address(target.ip, target.port, length);
          upstream = connect_to(reinterpret_cast<const sockaddr*>(&address), length, stopping_,
                                [this](int fd, bool add) { track(fd, add); });
        }
        if (upstream >= 0 || stopping_) break;
      }
      if (upstream < 0) reply(client, kHostUnreachable);
    }
    if (upstream >= 0) {
      // Success is reported only once the whole path stands, as the client may send its data right
      // after it.
      if (reply(client, kSucceeded)) splice(client, upstream);
      track(upstream, false);
      ::close(upstream);
    }
  }
  track(client, false);
  ::close(client);
}

}  // namespace qirvo
