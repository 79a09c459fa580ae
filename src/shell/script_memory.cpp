#include "script_memory.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <filesystem>

#include "core/event_bus.h"

namespace qirvo {
namespace {

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// VmRSS of /proc/<pid>/status, in kB; 0 when it cannot be read.
std::uint64_t rss_kb(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::uint64_t kb = 0;
    fields >> kb;
    return kb;
  }
  return 0;
}

void walk(const std::string& pid, std::optional<std::uint64_t>& largest, int depth) {
  if (depth > 4) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + pid + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::istringstream children(first_line(it->path().string() + "/children"));
    for (std::string child; children >> child;) {
      if (first_line("/proc/" + child + "/comm").rfind("WebKitWebProces", 0) == 0) {
        const std::uint64_t mb = rss_kb(child) / 1024;
        if (!largest || mb > *largest) largest = mb;
      }
      walk(child, largest, depth + 1);
    }
  }
}

struct Watch {
  EventBus* events;
  std::uint64_t bound_mb;
};

gboolean poll(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto rss = largest_web_process_rss_mb(static_cast<int>(::getpid()));
  if (rss && *rss > watch->bound_mb)
    watch->events->emit(kScriptMemoryEvent, Json{{"rssMb", *rss}, {"boundMb", watch->bound_mb}});
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<std::uint64_t> largest_web_process_rss_mb(int pid) {
  std::optional<std::uint64_t> largest;
  walk(std::to_string(pid), largest, 0);
  return largest;
}

void start_script_memory_watch(EventBus& events, std::uint64_t bound_mb) {
  g_timeout_add_seconds(kScriptMemoryPollSeconds, poll, new Watch{&events, bound_mb});
}

}  // namespace qirvo
