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
// `script-memory-exceeded` {rssMb, idleMb, boundMb}; each page's plugin
// manager then ends a script, one per report (see the plugin manager).
//
// The bound is relative: the web process's idle size (the least resident
// size it was seen with since it started) and a headroom of 640 MiB, so
// that a script is ended before it takes the process 1 GiB above its idle
// size. Polled twice a second, a script taking 160 MB a second is seen
// within about 80 MB past the bound; its memory takes a moment more to go.
// (The absolute bound of 1.5 GiB this replaces let a script take a process
// idle at half a GiB a whole GiB and more.)
#include <cstdint>

#include "runtime/script_memory_rule.h"

namespace qirvo {

class EventBus;

constexpr const char* kScriptMemoryEvent = "script-memory-exceeded";
// How far above its idle size the web process may grow before a script is ended.
constexpr std::uint64_t kScriptMemoryHeadroomMb = 640;
constexpr unsigned kScriptMemoryPollMs = 500;

// Polls on the GTK main loop for the life of the program.
void start_script_memory_watch(EventBus& events, std::uint64_t headroom_mb);

}  // namespace qirvo
