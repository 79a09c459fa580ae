/*
 * Runs an accept thread that starts one thread for each connection it accepts. That thread reads a
 * request in serve(), gets its response from answer(), writes it back and closes the descriptor.
 * The canned responses, the handler, the request log and the thread list are shared between
 * threads and guarded by mutex_. A response or handler has to be set before the request it is
 * meant for has been read, because answer() looks it up at that moment.
 */
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qirvo::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal with three iterators reads as many characters from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Parses the head (request line and headers); nullopt when malformed.
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest request;
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target is what lies between the first and the last space. "GET /a HTTP/1.1" has them at 3
  // and 6, so the target is the 2 characters from 4. With a single space both searches find the
  // same one and the line is rejected.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  // A head without headers has no CRLF, and npos + 2 would wrap round to 1, so that case starts at
  // the end and skips the loop.
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // serve() cuts the head before the blank line, so the last header has no CRLF of its own.
    if (end == std::string_view::npos) end = head.size();
    std::string_view header = head.substr(pos, end - pos);
    size_t colon = header.find(':');
    if (colon != std::string_view::npos)
      request.headers.emplace_back(std::string(trim(header.substr(0, colon))),
                                   std::string(trim(header.substr(colon + 1))));
    pos = end + 2;
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::string HttpRequest::path() const {
  std::string_view t = target;
  // A proxy-form target carries the scheme and authority.
  if (auto scheme = t.find("://"); scheme != std::string_view::npos) {
    auto slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  return std::string(t.substr(0, t.find('?')));
}

LoopbackHttpServer::LoopbackHttpServer(std::string address, std::uint16_t port) : address_(std::move(address)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + address_);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    int err = errno;
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + address_ + ": " + std::strerror(err));
  }
  // With port 0 the kernel picks the port, so the real one is read back for port() and url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, so the loop finds a listening socket and a final port_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The order matters: once the acceptor has been joined, nothing polls listen_fd_ or adds to
  // connections_, so the socket can be closed and the list taken.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined without the lock, because a connection still in answer() needs mutex_
    // to finish.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

void LoopbackHttpServer::respond(std::string path, HttpResponse response) {
  std::lock_guard lock(mutex_);
  canned_[std::move(path)] = std::move(response);
}

void LoopbackHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // The new thread owns fd, and serve() closes it on its return paths.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

HttpResponse LoopbackHttpServer::answer(const HttpRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the response is sent, so a client that has its answer can already find the
    // request in requests().
    requests_.push_back(request);
    if (auto it = canned_.find(request.path()); it != canned_.end()) return it->second;
    // The handler is copied and called after the lock is released, so it may itself call
    // requests() or respond() without a deadlock.
    handler = handler_;
  }
  if (handler) return handler(request);
  return {404, "Not Found", {{"Content-Type", "text/plain"}}, "not found"};
}

void LoopbackHttpServer::serve(int fd) {
  // Limits each wait for data to 5 seconds, so that a silent client does not block the join in the
  // destructor for good.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string data;
  char buffer[16384];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  auto request = parse_head(std::string_view(data).substr(0, head_end));
  if (!request) {
    send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(fd);
    return;
  }
  size_t body_length = 0;
  if (auto length = request->header("Content-Length")) body_length = std::stoul(*length);
  // The reads for the head may have brought part of the body along; the 4 skips the blank line's
  // "\r\n\r\n".
  request->body = data.substr(head_end + 4);
  while (request->body.size() < body_length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A body cut short by a close or the timeout is still answered, with what has arrived.
    if (n <= 0) break;
    request->body.append(buffer, static_cast<size_t>(n));
  }
  HttpResponse response = answer(*request);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  // A HEAD answer keeps the Content-Length of the body it leaves out.
  if (request->method != "HEAD") out += response.body;
  send_all(fd, out);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace qirvo::testing
