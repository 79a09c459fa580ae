#pragma once
// The web views' network environment, written once at start before any web
// view exists. A later change of the proxy settings reaches the web views at
// the next start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/proxy_settings.h"

namespace qirvo {

// The new value of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: the old value split
// at runs of Unicode white space, without the proxy switches, joined with
// single spaces, followed by the proxy arguments (or --no-proxy-server when
// `proxy_arguments` is nullopt), trimmed. Invalid UTF-8 in the old value
// becomes U+FFFD.
std::string rewrite_browser_arguments(std::string_view old_value,
                                      const std::optional<std::string>& proxy_arguments);

// Rewrites NO_PROXY, no_proxy and WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS from
// the proxy settings. Throws std::runtime_error when a variable cannot be
// written (a fatal start-up failure).
void prepare_webview_environment(const ProxySettings& settings);

// Raises the soft limit of open files to the hard limit, so that many
// transfers at once (each a socket) cannot make settings and data writes fail
// with "Too many open files". Returns the soft limit now in force.
std::uint64_t raise_open_file_limit();

}  // namespace qirvo
