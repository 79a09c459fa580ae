#pragma once
// A small HTTP/1.1 server of the tests' own on loopback: each test answers
// requests with a handler that writes whatever the case needs (chunked,
// compressed, slow, huge, redirects, ranges), optionally over TLS with a
// test CA made by openssl at test time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qirvo::test {

struct FixtureRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer;  // the client's address
  // First value, name without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

class FixtureExchange {
 public:
  virtual ~FixtureExchange() = default;
  virtual const FixtureRequest& request() const = 0;
  // Raw bytes; false once the client has gone.
  virtual bool write(std::string_view bytes) = 0;
  // True when the connection was closed by the client.
  virtual bool client_closed() = 0;
  virtual bool stopping() const = 0;

  // A whole answer with Content-Length and Connection: close.
  void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body);
  // Head only, for handlers that stream their own body.
  bool write_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);
  bool write_chunk(std::string_view data);
  bool end_chunks();
  // Writes `bytes` in `piece`-sized writes with `pause` between them; false
  // once the client left.
  bool write_slowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);
};

using FixtureHandler = std::function<void(FixtureExchange&)>;

// A handler answering by the request's Host (lower case, without a port): the
// handler of that name, 421 for any other. For one fixture serving several
// simulated host names.
FixtureHandler by_host(std::map<std::string, FixtureHandler> hosts);

// A file served the way download servers do, with the faults the download
// tests need. Range "bytes=N-" gets 206 with Content-Range from N (416 with
// "*/size" from the end on), unless If-Range names another validator.
struct RangeFile {
  std::string body;
  std::string content_type = "audio/mpeg";
  std::string etag;                    // sent when set; If-Range must equal it ...
  std::string last_modified;           // ... or this, sent when set
  std::size_t wrong_start = 0;         // a faulty server: ranges start this much too early
  bool ignore_range = false;           // always 200 with the whole body
  bool send_length = true;             // false: no Content-Length, the body ends with the connection
  std::size_t cut_after = SIZE_MAX;    // closes the connection after this many body bytes
  std::size_t piece = 0;               // when set: body written in pieces of this size ...
  std::chrono::milliseconds pause{0};  // ... with this pause between them
};
void serve_range_file(FixtureExchange& exchange, const RangeFile& file);

struct TlsFiles {
  std::filesystem::path ca_cert, server_cert, server_key;
};

// Makes a test CA and a server certificate for 127.0.0.1, localhost and the
// host names in `names` in `dir`.
TlsFiles make_test_ca(const std::filesystem::path& dir, const std::vector<std::string>& names = {});

class FixtureServer {
 public:
  explicit FixtureServer(FixtureHandler handler, std::string address = "127.0.0.1", const TlsFiles* tls = nullptr);
  ~FixtureServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https with TLS).
  std::string url(std::string_view path = "/") const;
  std::vector<FixtureRequest> requests() const;
  // Connections whose client closed before the handler finished writing.
  int closed_by_client() const { return closed_by_client_.load(); }
  // Waits until closed_by_client() reaches `count`; false on time-out.
  bool wait_closed_by_client(int count, std::chrono::milliseconds limit) const;
  int connections() const { return connections_.load(); }

  struct Impl;

 private:
  void accept_loop();
  void serve(int fd, std::string peer);

  FixtureHandler handler_;
  std::string address_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<FixtureRequest> requests_;
  std::atomic<int> closed_by_client_{0};
  std::atomic<int> connections_{0};
};

std::string gzip_bytes(std::string_view data);
std::string brotli_bytes(std::string_view data);

}  // namespace qirvo::test
