/*
 * Starts a tinyproxy child process for a test and ends it with the object. The constructor makes a
 * private folder, then tries ports until start() has a child that accepts connections; start()
 * writes the configuration, spawns the program and polls it. While pid_ is above zero there is a
 * child still to be signalled and reaped, and the destructor does that before it deletes the
 * folder with the configuration and logs.
 */
#include "support/tinyproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

extern char** environ;

namespace qirvo::testing {
namespace {

// Binds to port 0, left so by the zeroed address, so that the kernel picks a free port, and reads
// the choice back with getsockname. The socket is closed again because tinyproxy has to bind the
// port itself.
std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool TinyproxyProcess::available() { return ::access(kTinyproxyPath, X_OK) == 0; }

TinyproxyProcess::TinyproxyProcess(Options options) : options_(std::move(options)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qirvo-tinyproxy-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // The free port is only free until somebody takes it; try a few.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (start(free_loopback_port())) return;
  stop();
  // The destructor does not run for a constructor that throws, so the folder stays and the file
  // named here can still be read.
  throw std::runtime_error("tinyproxy did not start; see " + (dir_ / "stderr.txt").string());
}

TinyproxyProcess::~TinyproxyProcess() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool TinyproxyProcess::start(std::uint16_t port) {
  std::ofstream conf(dir_ / "tinyproxy.conf", std::ios::trunc);
  conf << "Port " << port << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 30\n"
       << "MaxClients 32\n"
       << "Allow 127.0.0.1\n"
       << "LogLevel Info\n"
       << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
       << "ViaProxyName \"qirvo-test-proxy\"\n";
  if (!options_.user.empty()) conf << "BasicAuth " << options_.user << " " << options_.password << "\n";
  // Closing flushes the buffered text to the file before the child reads it.
  conf.close();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (dir_ / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string conf_path = (dir_ / "tinyproxy.conf").string();
  const char* argv[] = {kTinyproxyPath, "-d", "-c", conf_path.c_str(), nullptr};
  int rc = ::posix_spawn(&pid_, kTinyproxyPath, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before connecting: if another process holds the port, a connection could succeed
    // although this child has exited.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // died: port taken, most likely
      pid_ = -1;
      return false;
    }
    if (accepts_connections(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void TinyproxyProcess::stop() {
  // Makes a second call harmless, and keeps kill from getting -1, which would signal every process
  // the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string TinyproxyProcess::log() const { return read_file(dir_ / "tinyproxy.log"); }

}  // namespace qirvo::testing
