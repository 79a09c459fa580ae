#pragma once
// A real tinyproxy on a free loopback port, for the proxy cases.
#include <sys/types.h>

#include <filesystem>

namespace qirvo::test {

class TinyProxy {
 public:
  // `via_name` shows in the Via header the proxy adds.
  TinyProxy(const std::filesystem::path& dir, const char* via_name);
  ~TinyProxy();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qirvo::test
