#pragma once
// A real WebDAV server for one test, started and stopped with
// tests/support/webdav-server.sh: `rclone serve webdav` or Apache with
// mod_dav, on a loopback address and a free port, with Basic authentication,
// plain or over TLS. The collection is at url(); the served folder and the
// server's logs live in dir(), removed when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/http_fixture_server.h"

namespace qirvo::testing {

class WebDavServerProcess {
 public:
  enum class Kind { Rclone, Apache };
  struct Options {
    Kind kind = Kind::Rclone;
    std::string user;
    std::string password;
    std::string address = "127.0.0.1";
    const test::TlsFiles* tls = nullptr;
  };

  // Both programs and the script are installed.
  static bool available();
  static const char* name(Kind kind) { return kind == Kind::Apache ? "apache" : "rclone"; }

  explicit WebDavServerProcess(Options options);
  ~WebDavServerProcess();
  WebDavServerProcess(const WebDavServerProcess&) = delete;
  WebDavServerProcess& operator=(const WebDavServerProcess&) = delete;

  // "<scheme>://<address>:<port>/dav/"
  const std::string& url() const { return url_; }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The served file at `path` (relative to the collection), if any.
  std::optional<std::string> file(const std::string& path) const;
  // Every log the server wrote, concatenated.
  std::string logs() const;
  // Whether the logs come to hold `text`. Apache writes a request's log line
  // after it has answered, so a client can read the log before the line is
  // there: this waits for it, up to a generous bound.
  bool logs_come_to_hold(const std::string& text) const;

 private:
  Options options_;
  std::filesystem::path dir_;
  std::string url_;
  std::uint16_t port_ = 0;
};

}  // namespace qirvo::testing
