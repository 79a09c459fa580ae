#pragma once
// A real tinyproxy on 127.0.0.1 for tests of proxied HTTP clients: started in
// the foreground with a generated configuration in its own temporary folder,
// on a free port, optionally with Basic authentication; stopped (SIGTERM) when
// the object goes. Its "Via" header names it "qirvo-test-proxy".
//
// tinyproxy answers a request without credentials with 407 and one with
// wrong credentials with 401, both with "Server: tinyproxy/...".
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace qirvo::testing {

class TinyproxyProcess {
 public:
  struct Options {
    std::string user;      // empty: no authentication
    std::string password;  // letters, digits and "-._" only (tinyproxy's syntax)
  };

  static bool available();  // the tinyproxy program is installed

  explicit TinyproxyProcess(Options options);
  ~TinyproxyProcess();
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  // Its log (LogLevel Info): one line per connection and request it handled.
  std::string log() const;

 private:
  bool start(std::uint16_t port);
  void stop();

  Options options_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

inline constexpr const char* kTinyproxyPath = "/usr/bin/tinyproxy";

}  // namespace qirvo::testing
