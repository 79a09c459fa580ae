#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/environment.h"

// Kept apart from the pure rewrite so that the rewrite's tests need nothing
// of the proxy settings store.
namespace qirvo {
namespace {

constexpr const char* kBrowserArgumentsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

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
  const bool in_use = proxy_in_use(settings);
  if (in_use) {
    remove_variable("NO_PROXY");
    remove_variable("no_proxy");
  } else {
    set_variable("NO_PROXY", "*");
    set_variable("no_proxy", "*");
  }
  const char* old_value = std::getenv(kBrowserArgumentsVar);
  std::optional<std::string> arguments;
  if (in_use) arguments = webview_proxy_arguments(settings);
  // "in use" and the arguments come from the same test; should they ever
  // disagree, the web views go direct rather than through half a proxy.
  set_variable(kBrowserArgumentsVar,
               rewrite_browser_arguments(old_value ? old_value : "", in_use ? arguments : std::nullopt));
}

}  // namespace qirvo
