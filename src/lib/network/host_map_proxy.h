#pragma once
// The web views' side of the simulated services' host map: a SOCKS5 server
// on 127.0.0.1 that the shell names as the web views' proxy under
// automation. WebKit hands the proxy the host name (SOCKS5 resolves remotely),
// so a mapped name is connected to its fixture's loopback port while the
// page's URL, Host header and TLS name stay the real ones; any other name is
// refused, so a test's pages reach nothing beyond its fixtures. SOCKS rather
// than an HTTP proxy: the same tunnel carries http and https, with no request
// to parse or rewrite.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "network/simulated_services.h"

namespace qirvo {

class HostMapProxy {
 public:
  // Listens at once on a system-chosen port; throws std::runtime_error.
  explicit HostMapProxy(SimulatedServices services);
  // Closes the listener and every tunnel, and joins their threads.
  ~HostMapProxy();
  HostMapProxy(const HostMapProxy&) = delete;
  HostMapProxy& operator=(const HostMapProxy&) = delete;

  int port() const { return port_; }

 private:
  void accept_loop();
  void serve(int client);
  void track(int fd, bool add);

  SimulatedServices services_;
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
