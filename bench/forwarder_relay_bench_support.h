#pragma once
// Shared by the forwarder and relay benchmarks: a keep-alive loopback HTTP
// server that serves bodies of a requested size from memory (and a slow
// stream for cancel timing), a headless application handle, and a median.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display/app_handle.h"
#include "runtime/task_runtime.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

class BodyServer {
 public:
  BodyServer() : payload_(256 * 1024, 'a') {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 256);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([this, c] { serve(c); }).detach();
      }
    }).detach();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // When the last slow stream saw its client leave.
  std::atomic<long long> slow_closed_ns{0};

 private:
  bool send_all(int c, const char* p, size_t n) {
    while (n) {
      ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void serve(int c) {
    std::string buf;
    char tmp[8192];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return (void)::close(c);
        buf.append(tmp, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      if (target == "/slow") {
        std::string h = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";  // ends at close
        send_all(c, h.data(), h.size());
        // Writes a little every 2 ms and notices at once when the client leaves.
        for (;;) {
          if (!send_all(c, payload_.data(), 1024)) break;
          pollfd p{c, POLLRDHUP, 0};
          if (::poll(&p, 1, 2) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
        }
        slow_closed_ns = Clock::now().time_since_epoch().count();
        ::close(c);
        return;
      }
      // "/size/N": N bytes as fast as the loopback takes them; "/paced/N": N
      // bytes at 125 MB/s, the rate of a 1 Gbit/s link; "/paced10g/N" at
      // 1.25 GB/s, a 10 Gbit/s link.
      const bool paced10g = target.rfind("/paced10g/", 0) == 0;
      const bool paced = paced10g || target.rfind("/paced/", 0) == 0;
      unsigned long long size = std::strtoull(target.c_str() + (paced10g ? 10 : paced ? 7 : 6), nullptr, 10);
      const long long tenth_ns_per_byte = paced10g ? 8 : 80;
      const auto start = Clock::now();
      unsigned long long sent = 0;
      std::string h =
          "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
      if (!send_all(c, h.data(), h.size())) return (void)::close(c);
      while (size) {
        size_t n = std::min<unsigned long long>(size, payload_.size());
        if (!send_all(c, payload_.data(), n)) return (void)::close(c);
        size -= n;
        sent += n;
        if (paced) std::this_thread::sleep_until(start + std::chrono::nanoseconds(sent * tenth_ns_per_byte / 10));
      }
    }
  }
  int fd_;
  uint16_t port_;
  std::string payload_;
};

class BenchApp final : public qirvo::AppHandle {
 public:
  qirvo::Window* window(std::string_view) override { return nullptr; }
  qirvo::EventBus& events() override { return events_; }
  qirvo::StateRegistry& states() override { return states_; }
  qirvo::TaskRuntime& tasks() override { return tasks_; }
  void run_on_ui(std::function<void()> job) override { tasks_.spawn(std::move(job)); }
  void exit(int) override {}
  void restart() override {}
  void restart_into(const std::string&) override {}

 private:
  qirvo::EventBus events_;
  qirvo::StateRegistry states_;
  qirvo::TaskRuntime tasks_;
};

// Points HOME and XDG_* at a throwaway folder for the run.
inline std::filesystem::path private_home() {
  auto dir = std::filesystem::temp_directory_path() / ("qirvo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  ::setenv("QIRVO_SECRET_KEY_STORE", "file", 1);  // never the user's keyring
  return dir;
}

}  // namespace bench
