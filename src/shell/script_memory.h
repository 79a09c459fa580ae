#pragma once
// The memory bound of source scripts. Scripts run in workers inside the
// web process of the application's windows (one process: the windows' views
// are related). WebKitGTK 2.50 gives a worker no memory limit of its own
// (JavaScriptCore has no heap cap, only collection triggers), and its
// memory-pressure settings act on the whole web process: past their kill
// threshold the process is killed, which takes the windows' pages with it
// and, after the reload, starts the same scripts again. Scripts in web
// processes of their own would cost every call a round trip through the
// shell. So the shell watches the web process's resident memory and, while
// it is above the bound, tells the pages with the event
// `script-memory-exceeded` {rssMb, boundMb}; each page's plugin manager then
// ends a script, one per report (see the plugin manager). The loaded
// program's web process holds about 270 MiB here; a script taking 160 MB a
// second is ended within one or two polls.
#include <cstdint>

namespace qirvo {

class EventBus;

constexpr const char* kScriptMemoryEvent = "script-memory-exceeded";
// A web process above this much resident memory has a script that went too far.
constexpr std::uint64_t kScriptMemoryBoundMb = 1536;
constexpr unsigned kScriptMemoryPollSeconds = 2;

// Polls on the GTK main loop for the life of the program.
void start_script_memory_watch(EventBus& events, std::uint64_t bound_mb);

}  // namespace qirvo
