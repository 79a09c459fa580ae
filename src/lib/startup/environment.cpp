/*
 * Adjusts two independent pieces of process-wide state, the proxy bypass variables and the soft
 * limit of open files. A variable that cannot be changed throws, while a limit that cannot be read
 * or raised only shows in the returned number.
 */
#include "startup/environment.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qirvo {
namespace {

void set_variable(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0)
    throw std::runtime_error(std::string("cannot set ") + name + ": " + std::strerror(errno));
}

void remove_variable(const char* name) {
  if (::unsetenv(name) != 0)
    throw std::runtime_error(std::string("cannot remove ") + name + ": " + std::strerror(errno));
}

}  // namespace

void prepare_webview_environment(const ProxySettings& settings) {
  if (proxy_in_use(settings)) {
    // Both spellings are handled because programs differ in which one they read.
    remove_variable("NO_PROXY");
    remove_variable("no_proxy");
  } else {
    set_variable("NO_PROXY", "*");
    set_variable("no_proxy", "*");
  }
}

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The raised value is taken over only on success; with soft 1024 and hard 4096 the result is
    // 4096, or still 1024 when the call fails.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace qirvo
