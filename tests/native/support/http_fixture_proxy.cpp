/*
 * Runs a tinyproxy child process for as long as a TinyProxy object lives. The constructor picks a
 * port, writes the configuration, starts the child and polls the port until it accepts
 * connections; the destructor stops the child and reaps it.
 */
#include "support/http_fixture_proxy.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qirvo::test {
namespace {

// Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
// closed so that the proxy can bind that number itself.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return up;
}

}  // namespace

TinyProxy::TinyProxy(const std::filesystem::path& dir, const char* via_name) : port_(free_port()) {
  std::filesystem::create_directories(dir);
  const auto conf = dir / "tinyproxy.conf";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // child reads it.
  std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nMaxClients 20\n"
                      << "LogLevel Critical\nViaProxyName \"" << via_name << "\"\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("cannot start tinyproxy");
  // Tries up to 300 times, 10 ms apart, so about three seconds.
  for (int i = 0; i < 300 && !accepting(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TinyProxy::~TinyProxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace qirvo::test
