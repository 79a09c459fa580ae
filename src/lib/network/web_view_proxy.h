#pragma once
// The web views' proxy: a SOCKS5 server on 127.0.0.1 that the shell names as
// the proxy of every web view, so that each connection a page or any frame
// in it makes is judged by the address it goes to, not by the text of its
// URL. WebKit hands a SOCKS5 proxy the host name unresolved; the proxy
// resolves it once, refuses the connection when any answer is not a public
// address (this computer, the user's own network, link-local, unspecified:
// the public-target policy of http/public_target.h), and connects to exactly
// the addresses it judged, so a DNS answer that changes after the check is
// never used. SOCKS rather than an HTTP proxy: the same tunnel carries http,
// https and WebSocket traffic, with no request to parse or rewrite.
//
// Two exceptions:
// - a connection the shell names as direct (the media forwarder: the literal
//   address and port the application's pages use for audio; frames are kept
//   off literal loopback addresses by the child-frame rules);
// - under the tests' simulated services, a mapped name goes to its loopback
//   fixture with its real name kept, a listed loopback address is let
//   through, a name can have a simulated DNS answer, and no public address is
//   ever connected to, so a test's pages reach nothing beyond this computer.
//
// With the user's HTTP proxy set, the connection to the judged address goes
// through it (CONNECT to the numeric address, Basic credentials when set).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/public_target.h"

namespace qirvo {

// One address a tunnel may connect to.
struct WebConnectTarget {
  forwarder::IpAddress ip;
  int port = 0;
};

// The addresses of a host name (getaddrinfo); none when it does not resolve.
using WebNameResolver = std::function<std::vector<forwarder::IpAddress>(const std::string& host)>;
std::vector<forwarder::IpAddress> resolve_with_system(const std::string& host);

// Where a tunnel to `host` (a name, or an address literal with or without
// brackets) at `port` may go: the addresses in the order to try them, or
// nothing when the connection is refused. A name is resolved once, with
// `resolve`, after the simulated services' answers when those are installed.
std::vector<WebConnectTarget> plan_web_connection(std::string_view host, int port, const WebNameResolver& resolve);

// The user's HTTP proxy, chained to for every judged connection.
struct WebUpstreamProxy {
  std::string host;
  int port = 0;
  std::string username;  // Basic authentication when not empty
  std::string password;
};

class WebViewProxy {
 public:
  struct Options {
    std::optional<WebUpstreamProxy> upstream;
    // True for a literal host and port that goes direct, unjudged.
    std::function<bool(std::string_view literal_host, int port)> direct;
    WebNameResolver resolve = resolve_with_system;
  };

  // Listens at once on a system-chosen port of 127.0.0.1; throws
  // std::runtime_error.
  explicit WebViewProxy(Options options);
  // Closes the listener and every tunnel, and joins their threads.
  ~WebViewProxy();
  WebViewProxy(const WebViewProxy&) = delete;
  WebViewProxy& operator=(const WebViewProxy&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop();
  void serve(int client);
  int open_upstream(const std::string& host, int port);
  void track(int fd, bool add);

  Options options_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> open_fds_;
  struct Tunnel {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Tunnel> tunnels_;  // finished ones are joined at the next accept
  std::thread acceptor_;
};

}  // namespace qirvo
