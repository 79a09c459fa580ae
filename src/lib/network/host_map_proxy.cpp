/*
 * Runs a SOCKS5 server on loopback that joins a client to the local port its requested host and
 * port are mapped to. The acceptor thread starts a thread per connection, which reads the request,
 * looks up the route, connects and copies bytes both ways. These threads block in socket calls, so
 * the destructor ends them by shutting their sockets down. For that open_fds_ lists the sockets to
 * wake and tunnels_ the threads to join, both guarded by mutex_.
 */
#include "network/host_map_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace qirvo {
namespace {

// SOCKS5 reply codes used here.
constexpr unsigned char kSucceeded = 0x00;
constexpr unsigned char kNotAllowed = 0x02;
constexpr unsigned char kRefused = 0x05;
constexpr unsigned char kCommandNotSupported = 0x07;
constexpr unsigned char kAddressNotSupported = 0x08;

// TCP may deliver a message in pieces, hence the loop. An end of stream before size bytes is a
// failure; a size of 0 succeeds without reading, as for an empty list of methods.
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
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default SIGPIPE
    // would end the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool reply(int fd, unsigned char code) {
  // Version, code, a reserved byte, address type 1 (IPv4), then four address bytes and two port
  // bytes, which are left zero.
  const char answer[10] = {5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  return write_all(fd, answer, sizeof answer);
}

// The greeting and the CONNECT request; the destination's host and port.
bool read_request(int fd, std::string& host, int& port, unsigned char& failure) {
  // Returning false makes serve close the connection without a reply to the request. Returning
  // true with failure set makes it send that code first.
  unsigned char head[2];
  if (!read_exact(fd, head, 2) || head[0] != 5) return false;
  unsigned char methods[255];
  if (!read_exact(fd, methods, head[1])) return false;
  bool no_auth = false;
  for (int i = 0; i < head[1]; ++i) no_auth = no_auth || methods[i] == 0;
  // Method 0 is "no authentication"; 0xFF tells the client that none of its methods will do.
  const char choice[2] = {5, static_cast<char>(no_auth ? 0x00 : 0xFF)};
  if (!write_all(fd, choice, 2) || !no_auth) return false;

  // Version, command, a reserved byte and the address type, which decides how many bytes follow.
  unsigned char request[4];
  if (!read_exact(fd, request, 4) || request[0] != 5) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (request[3] == 1) {
    unsigned char a[4];
    if (!read_exact(fd, a, 4)) return false;
    // Literal addresses become text, so the route lookup treats them like names.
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
    // The length of an unknown address type is unknown too, so the port cannot be found and
    // reading stops here.
    failure = kAddressNotSupported;
    return true;
  }
  unsigned char p[2];
  if (!read_exact(fd, p, 2)) return false;
  // Network byte order: 0x01 0xBB gives 256 + 187 = 443.
  port = (p[0] << 8) | p[1];
  // Command 1 is CONNECT. It is judged last, so the request has been read in full before the
  // refusal goes out.
  if (request[1] != 1) failure = kCommandNotSupported;
  return true;
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until both sides have ended (each end passed on as a
// half-close) or either fails.
void splice(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[64 * 1024];
  while (open[0] || open[1]) {
    // A side that has ended is no longer polled for input, while the other direction goes on.
    for (int i = 0; i < 2; ++i) fds[i].events = open[i] ? POLLIN : 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error also leads to recv, whose 0 or -1 then ends the direction or the
      // tunnel.
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) {
        open[i] = false;
        ::shutdown(fds[1 - i].fd, SHUT_WR);
        continue;
      }
      // Blocks until the receiver has taken the bytes, so a slow reader holds its sender back and
      // no queue grows here.
      if (!write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
    }
  }
}

}  // namespace

// The zero port in address lets the system choose one, and getsockname reads it back. The thread
// starts last, when the socket and port_ are ready. A constructor that throws gets no destructor
// call, so the socket is closed by hand.
HostMapProxy::HostMapProxy(SimulatedServices services) : services_(std::move(services)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("the host-map proxy cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HostMapProxy::~HostMapProxy() {
  // The order matters: the flag is set before the shutdown wakes accept, so the loop sees it and
  // returns. With the acceptor joined, no new tunnel can appear below, and the listener's number
  // is not freed while accept could still use it.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // The threads are joined outside the lock, because serve needs mutex_ in track before it can
  // finish; joining under it would deadlock. Sockets are shut down and not closed, as serve still
  // owns them.
  std::vector<Tunnel> tunnels;
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    tunnels.swap(tunnels_);
  }
  for (auto& t : tunnels) t.thread.join();
}

void HostMapProxy::track(int fd, bool add) {
  // Adding and testing stopping_ under one lock leaves no gap: either the destructor finds the
  // socket in the set, or the flag is seen here.
  std::lock_guard lock(mutex_);
  if (!add) {
    open_fds_.erase(fd);
    return;
  }
  open_fds_.insert(fd);
  // A tunnel opened while stopping is ended at once.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void HostMapProxy::accept_loop() {
  for (;;) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    track(client, true);
    std::lock_guard lock(mutex_);
    // Joining under the lock cannot deadlock: done is set after serve has returned, so that thread
    // no longer needs mutex_.
    std::erase_if(tunnels_, [](Tunnel& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    // Shared with the thread because the Tunnel moves when the vector grows, so a pointer into it
    // would not last.
    auto done = std::make_shared<std::atomic<bool>>(false);
    tunnels_.push_back({std::thread([this, client, done] {
                          serve(client);
                          done->store(true);
                        }),
                        done});
  }
}

void HostMapProxy::serve(int client) {
  std::string host;
  int port = 0;
  unsigned char failure = kSucceeded;
  if (read_request(client, host, port, failure)) {
    const SimulatedServices::HostRoute* route = failure == kSucceeded ? services_.route(host, port) : nullptr;
    if (failure != kSucceeded) {
      reply(client, failure);
    } else if (!route) {
      reply(client, kNotAllowed);
    } else if (int upstream = connect_loopback(route->target_port); upstream < 0) {
      reply(client, kRefused);
    } else {
      track(upstream, true);
      // Success is reported once the target is connected, so a dead fixture shows as a refusal and
      // not as a dropped tunnel.
      if (reply(client, kSucceeded)) splice(client, upstream);
      track(upstream, false);
      ::close(upstream);
    }
  }
  // Removed from the set before closing; otherwise the destructor could shut down an unrelated
  // socket that had been given the same number.
  track(client, false);
  ::close(client);
}

}  // namespace qirvo
