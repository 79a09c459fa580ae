#pragma once
// The process environment the program sets up at start, before any web view
// or client exists. A later change of the proxy settings reaches the web
// views at the next start.
#include <cstdint>

#include "network/proxy_settings.h"

namespace qirvo {

// Sets NO_PROXY and no_proxy to "*" when the proxy is not in use, removes
// both when it is. The program's own HTTP clients and its web views set their
// proxy explicitly and read neither; what inherits them is the processes the
// program starts. Throws std::runtime_error when a variable cannot be written
// (a fatal start-up failure).
void prepare_webview_environment(const ProxySettings& settings);

// Raises the soft limit of open files to the hard limit, so that many
// transfers at once (each a socket) cannot make settings and data writes fail
// with "Too many open files". Returns the soft limit now in force.
std::uint64_t raise_open_file_limit();

}  // namespace qirvo
