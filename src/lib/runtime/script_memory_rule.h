#pragma once
// The memory bound of source scripts as a rule over readings of the web
// processes' resident sizes (the shell polls them, see
// shell/script_memory.h): each process's idle size is the least it was read
// with since it started, and a reading more than the headroom above it is
// over the bound.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qirvo {

// The idle size of each web process and the bound above it.
class ScriptMemoryRule {
 public:
  explicit ScriptMemoryRule(std::uint64_t headroom_mb) : headroom_mb_(headroom_mb) {}
  struct Over {
    std::uint64_t rss_mb;
    std::uint64_t idle_mb;
    std::uint64_t bound_mb;
  };
  // One reading of a process: over its bound (with its idle size and bound), or nothing.
  std::optional<Over> read(const std::string& pid, std::uint64_t rss_mb);
  // Forgets the processes not in the list (they ended).
  void keep_only(const std::vector<std::string>& pids);

 private:
  std::uint64_t headroom_mb_;
  std::map<std::string, std::uint64_t> idle_mb_;
};

}  // namespace qirvo
