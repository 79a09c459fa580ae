/*
 * Looks up the WebKit web processes below the host in /proc, reads their resident size on a GTK
 * timer and emits an event when the rule reports one above its bound. One Watch, allocated at the
 * start and never freed, carries the process list, the poll count and the rule from tick to tick.
 */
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

// Children are listed per thread, so each task folder is read. The host is depth 0 and the walk
// stops past 4, which reaches processes five levels below it.
void find_web_processes(const std::string& pid, std::vector<std::string>& found, int depth) {
  if (depth > 4) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + pid + "/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::istringstream children(first_line(it->path().string() + "/children"));
    for (std::string child; children >> child;) {
      // The kernel cuts comm to 15 characters, hence the missing last letter.
      if (first_line("/proc/" + child + "/comm").rfind("WebKitWebProces", 0) == 0) found.push_back(child);
      find_web_processes(child, found, depth + 1);
    }
  }
}

struct Watch {
  EventBus* events;
  ScriptMemoryRule rule;
  // The web processes found last time: a poll reads only their status, and
  // walks the process tree again when one is gone or every tenth poll.
  std::vector<std::string> known;
  unsigned polls = 0;
};

gboolean poll(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // True on polls 0, 10, 20 and so on: the first tick fills the empty list, then a new process is
  // noticed within about five seconds.
  bool gone = watch->polls++ % 10 == 0;
  std::vector<std::pair<std::string, std::uint64_t>> readings;
  for (const auto& pid : watch->known) {
    const std::uint64_t kb = rss_kb(pid);
    if (kb == 0) gone = true;
    readings.emplace_back(pid, kb / 1024);
  }
  if (gone) {
    watch->known.clear();
    find_web_processes(std::to_string(::getpid()), watch->known, 0);
    watch->rule.keep_only(watch->known);
    // The old readings may name ended processes and would count the surviving ones twice.
    readings.clear();
    for (const auto& pid : watch->known)
      if (const std::uint64_t kb = rss_kb(pid); kb > 0) readings.emplace_back(pid, kb / 1024);
  }
  for (const auto& [pid, mb] : readings) {
    // A zero must not reach the rule, where it could pass for the idle size.
    if (mb == 0) continue;
    if (const auto over = watch->rule.read(pid, mb)) {
      watch->events->emit(kScriptMemoryEvent,
                          Json{{"rssMb", over->rss_mb}, {"idleMb", over->idle_mb}, {"boundMb", over->bound_mb}});
      break;
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_script_memory_watch(EventBus& events, std::uint64_t headroom_mb) {
  g_timeout_add(kScriptMemoryPollMs, poll, new Watch{&events, ScriptMemoryRule(headroom_mb), {}, 0});
}

}  // namespace qirvo
