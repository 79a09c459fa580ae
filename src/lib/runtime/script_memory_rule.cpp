/*
 * Keeps the lowest reading of each process and reports a reading that exceeds it by more than the
 * headroom.
 */
#include "runtime/script_memory_rule.h"

#include <algorithm>

namespace qirvo {

std::optional<ScriptMemoryRule::Over> ScriptMemoryRule::read(const std::string& pid, std::uint64_t rss_mb) {
  // A first reading becomes the idle size itself. With a headroom of 300, readings of 200, 150 and
  // 460 leave 150 idle and put the last over the bound of 450.
  auto [it, added] = idle_mb_.emplace(pid, rss_mb);
  if (!added && rss_mb < it->second) it->second = rss_mb;
  const std::uint64_t bound = it->second + headroom_mb_;
  if (rss_mb <= bound) return std::nullopt;
  return Over{rss_mb, it->second, bound};
}

void ScriptMemoryRule::keep_only(const std::vector<std::string>& pids) {
  std::erase_if(idle_mb_,
                [&](const auto& entry) { return std::find(pids.begin(), pids.end(), entry.first) == pids.end(); });
}

}  // namespace qirvo
