/*
 * Accepts connections on one thread and gives each its own worker, which performs the TLS
 * handshake if configured, parses a single request, records it and runs the test's handler.
 * Handlers answer through FixtureExchange, whose implementation here puts plain and TLS sockets
 * behind one write. Exchanges share the server's stop flag and its count of departed clients; a
 * mutex guards the recorded requests and the worker list. Shutdown joins the acceptor before the
 * workers, so none can be added meanwhile. The remaining functions make range answers,
 * certificates and compressed bodies.
 */
#include "support/http_fixture_server.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qirvo::test {
namespace fs = std::filesystem;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 403: return "Forbidden";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    default: return "Status";
  }
}

// Borrows the socket and the SSL object, which serve() releases, and refers to the server's
// atomics, so it must not outlive either.
class Exchange final : public FixtureExchange {
 public:
  Exchange(int fd, SSL* ssl, const std::atomic<bool>& stopping, std::atomic<int>& closed)
      : fd_(fd), ssl_(ssl), stopping_(stopping), closed_(closed) {}

  // Reads the head, then a body framed by Content-Length or by chunks. Returns false when the
  // connection ends or the server stops before the request is complete.
  bool read_request(std::string peer) {
    std::string buf;
    char chunk[8192];
    size_t head_end = std::string::npos;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      int n = recv_some(chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    // The views parsed below point into buf, so buf must not change until the headers have been
    // copied out.
    std::string_view head(buf.data(), head_end);
    req_.peer = std::move(peer);
    bool first = true;
    while (!head.empty()) {
      auto nl = head.find("\r\n");
      std::string_view line = head.substr(0, nl);
      head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 2);
      if (first) {
        first = false;
        // The first and last spaces enclose the target: in "GET /a HTTP/1.1" they are at 3 and 6,
        // giving the two characters from 4, "/a".
        auto s1 = line.find(' '), s2 = line.rfind(' ');
        req_.method = std::string(line.substr(0, s1));
        req_.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The last read may have gone past the blank line; those bytes are the start of the body.
    req_.body = buf.substr(head_end + 4);
    if (req_.has_header("content-length")) {
      size_t want = std::stoul(req_.header("content-length"));
      while (req_.body.size() < want) {
        int n = recv_some(chunk, sizeof chunk);
        if (n <= 0) return false;
        req_.body.append(chunk, static_cast<size_t>(n));
      }
    } else if (iequals(req_.header("transfer-encoding"), "chunked")) {
      // What has arrived so far is still in chunk framing, so it moves to raw and the body is
      // rebuilt from decoded data.
      std::string raw = req_.body;
      req_.body.clear();
      for (;;) {
        size_t le;
        while ((le = raw.find("\r\n")) == std::string::npos) {
          int n = recv_some(chunk, sizeof chunk);
          if (n <= 0) return false;
          raw.append(chunk, static_cast<size_t>(n));
        }
        // The size is hexadecimal; parsing stops at the first other character, so a chunk
        // extension after ";" is ignored.
        size_t size = std::stoul(raw.substr(0, le), nullptr, 16);
        // Waits for the size line, the data and both line ends. For "5\r\nhello\r\n" le is 1, so
        // 10 bytes are needed and the data starts at offset 3.
        while (raw.size() < le + 2 + size + 2) {
          int n = recv_some(chunk, sizeof chunk);
          if (n <= 0) return false;
          raw.append(chunk, static_cast<size_t>(n));
        }
        req_.body += raw.substr(le + 2, size);
        raw.erase(0, le + 2 + size + 2);
        if (size == 0) break;
      }
    }
    return true;
  }

  const FixtureRequest& request() const override { return req_; }

  // Loops because a send may take only part of the bytes. The first failure marks the client as
  // gone, and later calls fail at once.
  bool write(std::string_view bytes) override {
    if (gone_) return false;
    while (!bytes.empty()) {
      ssize_t n;
      if (ssl_) {
        n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) n = -1;
      } else {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE.
        n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n < 0) {
        mark_gone();
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool client_closed() override {
    if (gone_) return true;
    // A zero time-out makes this a check that does not block. POLLRDHUP also reports a client that
    // has closed only its sending side.
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) mark_gone();
    return gone_;
  }

  bool stopping() const override { return stopping_.load(); }

 private:
  // Waits in slices of 200 ms so that a worker with a silent client still notices the stop flag.
  // Returns 0 when the client has closed, and a negative value on stop or error.
  int recv_some(char* buf, size_t size) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling first
      // could wait for data that is already here.
      if (ssl_ && SSL_pending(ssl_) > 0) return SSL_read(ssl_, buf, static_cast<int>(size));
      int r = ::poll(&p, 1, 200);
      if (stopping_) return -1;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) continue;
      if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(size));
      ssize_t n = ::recv(fd_, buf, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<int>(n);
    }
  }
  void mark_gone() {
    // Counts each connection once, however often the loss is noticed.
    if (!gone_) closed_.fetch_add(1);
    gone_ = true;
  }

  int fd_;
  SSL* ssl_;
  const std::atomic<bool>& stopping_;
  std::atomic<int>& closed_;
  FixtureRequest req_;
  bool gone_ = false;
};

// Leaves out the blank line that ends the head, so that callers can add headers of their own.
std::string status_line_and_headers(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
  return head;
}

}  // namespace

std::string FixtureRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

bool FixtureRequest::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return true;
  return false;
}

void FixtureExchange::respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view body) {
  std::string head = status_line_and_headers(status, headers);
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (write(head)) write(body);
}

bool FixtureExchange::write_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  // Adds no body framing: a handler that uses write_chunk must pass "Transfer-Encoding: chunked"
  // among the headers.
  return write(status_line_and_headers(status, headers) + "Connection: close\r\n\r\n");
}

bool FixtureExchange::write_chunk(std::string_view data) {
  char size[32];
  // The size goes out in hexadecimal, so 26 bytes are announced as "1a". Empty data produces the
  // same bytes as end_chunks() and so ends the body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return write(std::string(size) + std::string(data) + "\r\n");
}

bool FixtureExchange::end_chunks() { return write("0\r\n\r\n"); }

// `piece` must be above zero, or the loop makes no progress. A stopping server also gives false,
// and no pause follows the last piece.
bool FixtureExchange::write_slowly(std::string_view bytes, size_t piece, std::chrono::milliseconds pause) {
  while (!bytes.empty()) {
    if (stopping()) return false;
    size_t n = std::min(piece, bytes.size());
    if (!write(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    if (!bytes.empty()) std::this_thread::sleep_for(pause);
  }
  return true;
}

FixtureHandler by_host(std::map<std::string, FixtureHandler> hosts) {
  return [hosts = std::move(hosts)](FixtureExchange& ex) {
    std::string host = ex.request().header("host");
    // Cuts the port at the last colon unless a "]" follows it: "Example.test:8080" loses ":8080",
    // while a bare "[::1]" stays whole. The name is then lower-cased, so the map's keys must be
    // lower case.
    if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos)
      host.erase(colon);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = hosts.find(host);
    if (it == hosts.end()) return ex.respond(421, {{"Content-Type", "text/plain"}}, "no simulated service for " + host);
    it->second(ex);
  };
}

void serve_range_file(FixtureExchange& ex, const RangeFile& file) {
  const std::string size = std::to_string(file.body.size());
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", file.content_type}};
  if (!file.etag.empty()) headers.emplace_back("ETag", file.etag);
  if (!file.last_modified.empty()) headers.emplace_back("Last-Modified", file.last_modified);
  size_t start = 0;
  int status = 200;
  const std::string range = ex.request().header("range");
  const std::string if_range = ex.request().header("if-range");
  // A range counts only without If-Range or when that equals one of the file's set validators.
  // Otherwise the whole body goes out with 200, so that a client does not join parts of two
  // versions.
  const bool validator_holds = !ex.request().has_header("if-range") || (!file.etag.empty() && if_range == file.etag) ||
                               (!file.last_modified.empty() && if_range == file.last_modified);
  // Only open-ended ranges are served; "bytes=0-99" gets the whole body. The prefix test comes
  // before back(), which needs a non-empty string.
  if (!file.ignore_range && validator_holds && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
    // "bytes=500-" has 10 characters, so the 3 after the prefix are taken: "500".
    const size_t asked = std::stoull(range.substr(6, range.size() - 7));
    if (asked >= file.body.size()) {
      headers.emplace_back("Content-Range", "bytes */" + size);
      ex.respond(416, headers, "");
      return;
    }
    // With wrong_start 100, a request from 500 starts at 400 and one from 50 at 0; the min keeps
    // the unsigned subtraction from wrapping. Content-Range names this shifted start.
    start = asked - std::min(asked, file.wrong_start);
    status = 206;
    headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(start) + "-" + std::to_string(file.body.size() - 1) + "/" + size);
  }
  std::string_view rest = std::string_view(file.body).substr(start);
  // Taken before cut_after shortens the body, so a cut transfer ends short of the length it
  // promised.
  if (file.send_length) headers.emplace_back("Content-Length", std::to_string(rest.size()));
  if (!ex.write_head(status, headers)) return;
  rest = rest.substr(0, std::min(rest.size(), file.cut_after));
  if (file.piece > 0) ex.write_slowly(rest, file.piece, file.pause);
  else ex.write(rest);
}

FixtureServer::FixtureServer(FixtureHandler handler, std::string address, const TlsFiles* tls)
    : handler_(std::move(handler)), address_(std::move(address)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one, which is read back below for url() and
  // port().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 512) != 0)
    throw std::runtime_error("fixture server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (tls) {
    // OpenSSL writes with write(): a client that drops a handshake (a refused
    // certificate) must not end the test process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, tls->server_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->server_key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("fixture server cannot load its certificate");
    // From here on a non-null context also makes url() say https and serve() do a handshake.
    ssl_ctx_ = ctx;
  }
  // Started last, because the accept loop and its workers read the listening socket and the TLS
  // context without a lock.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FixtureServer::~FixtureServer() {
  // The flag goes up before the listener is shut down, so that accept_loop takes the failing
  // accept as the end. Handlers that wait in a loop must watch stopping(), since their threads are
  // joined below.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The threads are moved out under the lock but joined without it: a worker needs the same
    // mutex to record its request, and holding it here could deadlock.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string FixtureServer::url(std::string_view path) const {
  return std::string(ssl_ctx_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_) + std::string(path);
}

// Returns a copy made under the lock, so a test can look through it while workers go on recording.
std::vector<FixtureRequest> FixtureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The count rises only when a handler's write fails or its client_closed() call sees the close, so
// the handler has to do one of the two. The last check catches a count reached during the final
// sleep.
bool FixtureServer::wait_closed_by_client(int count, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (closed_by_client_.load() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return closed_by_client_.load() >= count;
}

void FixtureServer::accept_loop() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      // An interrupted call, or a client that gave up before being accepted, says nothing against
      // the listener, so accepting goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // Counted before the handshake, so a client that refuses the certificate appears in
    // connections() but not in requests().
    connections_.fetch_add(1);
    std::lock_guard lock(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back([this, fd, p = std::string(text)] { serve(fd, p); });
  }
}

void FixtureServer::serve(int fd, std::string peer) {
  SSL* ssl = nullptr;
  if (ssl_ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Exchange exchange(fd, ssl, stopping_, closed_by_client_);
  if (exchange.read_request(std::move(peer))) {
    {
      // Recorded before the handler runs, so a test that has received an answer will find its
      // request in requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(exchange.request());
    }
    // An exception leaving a thread function would end the process; one thrown by a handler ends
    // only its own connection.
    try {
      handler_(exchange);
    } catch (...) {
    }
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes.
  char sink[4096];
  // Closing a socket with unread input can make TCP reset the connection and lose the answer's
  // tail, so input is discarded until the client closes or is silent for 100 ms.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 100) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

TlsFiles make_test_ca(const fs::path& dir, const std::vector<std::string>& names) {
  fs::create_directories(dir);
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string d = dir.string();
  std::string alt = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : names) alt += ",DNS:" + name;
  std::ofstream(dir / "ext.cnf") << "subjectAltName=" << alt
                                 << "\n"
                                    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                    "extendedKeyUsage=serverAuth\n";
  const std::string cmd =
      "cd '" + d +
      "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-days 2 -subj '/CN=Qirvo Test CA' >/dev/null 2>&1 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1";
  // The steps are joined with &&, so a failure in any of them gives a non-zero status here.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test CA");
  return files;
}

std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own format.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized from zlib's upper bound so that one deflate call with Z_FINISH can complete; the string
  // is then cut to the bytes produced.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string brotli_bytes(std::string_view data) {
  // Passed to the encoder as the buffer's capacity and overwritten with the compressed length,
  // which the resize below uses.
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace qirvo::test
