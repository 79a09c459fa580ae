#pragma once
// A small HTTP/1.1 server on a loopback address for tests: it serves canned
// responses (by path) or a handler's answer, and records every request it
// sees. One request per connection (it answers with "Connection: close");
// request bodies are read by Content-Length.
//
//   LoopbackHttpServer target("127.0.0.2");
//   target.respond("/song.mp3", {200, "OK", {{"Content-Type", "audio/mpeg"}}, bytes});
//   ... fetch target.url("/song.mp3") ...
//   EXPECT_EQ(target.requests().at(0).header("Range"), "bytes=0-");
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qirvo::testing {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: a path, or an absolute URL when sent to a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The target's path without the query.
  std::string path() const;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on `address` (127.0.0.1, 127.0.0.2, ...) at `port`, 0 = a free one.
  explicit LoopbackHttpServer(std::string address = "127.0.0.1", std::uint16_t port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // A canned response for requests whose path is `path`.
  void respond(std::string path, HttpResponse response);
  // Answers requests that no canned response matches (default: 404).
  void set_handler(Handler handler);

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  // "http://<address>:<port>" + path
  std::string url(std::string_view path = "/") const;

  std::vector<HttpRequest> requests() const;
  void clear_requests();

 private:
  void accept_loop();
  void serve(int fd);
  HttpResponse answer(const HttpRequest& request);

  std::string address_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, HttpResponse> canned_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qirvo::testing
