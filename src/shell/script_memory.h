#pragma once
// The memory bound of source scripts. Scripts run in workers inside the
// web process of the application's windows (one process: the windows' views
// are related), where WebKitGTK gives a worker no memory limit of its own
// and cannot tell which worker holds what. The shell watches that process's
// resident memory instead and, while it is above the bound, tells the pages
// with the event `script-memory-exceeded` {rssMb, boundMb}; each page's
// plugin manager then ends a script (see the plugin manager).
#include <cstdint>
#include <optional>
#include <string>

namespace qirvo {

class EventBus;

constexpr const char* kScriptMemoryEvent = "script-memory-exceeded";
// A web process above this much resident memory has a script that went too far.
constexpr std::uint64_t kScriptMemoryBoundMb = 1536;
constexpr unsigned kScriptMemoryPollSeconds = 2;

// The largest resident size (MiB) among the web processes below `pid`
// (children, grandchildren, …); none when there is none.
std::optional<std::uint64_t> largest_web_process_rss_mb(int pid);

// Polls on the GTK main loop for the life of the program.
void start_script_memory_watch(EventBus& events, std::uint64_t bound_mb);

}  // namespace qirvo
