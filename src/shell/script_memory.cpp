#include "script_memory.h"

#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

void find_web_processes(const std::string& pid, std::vector<std::string>& found, int depth) {
  if (depth > 4) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + pid + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::istringstream children(first_line(it->path().string() + "/children"));
    for (std::string child; children >> child;) {
      if (first_line("/proc/" + child + "/comm").rfind("WebKitWebProces", 0) == 0) found.push_back(child);
      find_web_processes(child, found, depth + 1);
    }
  }
}

std::optional<std::uint64_t> largest_rss_mb(const std::vector<std::string>& pids) {
  std::optional<std::uint64_t> largest;
  for (const auto& pid : pids) {
    const std::uint64_t kb = rss_kb(pid);
    if (kb == 0) return std::nullopt;  // gone: look again
    if (!largest || kb / 1024 > *largest) largest = kb / 1024;
  }
  return largest;
}

struct Watch {
  EventBus* events;
  std::uint64_t bound_mb;
  // The web processes found last time: a poll reads only their status, and
  // walks the process tree again when one is gone or every tenth poll.
  std::vector<std::string> known;
  unsigned polls = 0;
};

gboolean poll(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  auto rss = watch->polls++ % 10 == 0 ? std::nullopt : largest_rss_mb(watch->known);
  if (!rss) {
    watch->known.clear();
    find_web_processes(std::to_string(::getpid()), watch->known, 0);
    rss = largest_rss_mb(watch->known);
  }
  if (rss && *rss > watch->bound_mb)
    watch->events->emit(kScriptMemoryEvent, Json{{"rssMb", *rss}, {"boundMb", watch->bound_mb}});
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_script_memory_watch(EventBus& events, std::uint64_t bound_mb) {
  g_timeout_add_seconds(kScriptMemoryPollSeconds, poll, new Watch{&events, bound_mb, {}, 0});
}

}  // namespace qirvo
