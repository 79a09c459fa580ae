#pragma once
// Managed state objects that start-up registers, with the values they start
// from. Their subsystems (updates, downloads, desktop lyric window) own their
// use; start-up only creates them so that every command handler finds them by
// type. The forwarder's port state lives with the forwarder
// (forwarder/forwarder_state.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace qirvo {

// The update commands' state: a lock with one permit that the commands only
// ever try (try_lock), never wait for. Both fields are guarded by `permit`.
struct AppUpdateState {
  std::mutex permit;
  std::optional<Json> update;            // the update found by the last check
  std::optional<Json> verified_package;  // the downloaded, verified package
};

// Cancel flags of running downloads by task id.
struct DownloadCancelState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flags;
};

struct LyricWindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The desktop lyric window's geometry bookkeeping; each field under its own
// lock. `save_signal` is the sender of the watcher's channel.
struct LyricWindowState {
  std::mutex pending_geometry_mutex;
  std::optional<LyricWindowGeometry> pending_geometry;
  std::mutex last_saved_geometry_mutex;
  std::optional<LyricWindowGeometry> last_saved_geometry;
  std::mutex suppress_until_mutex;
  std::optional<std::chrono::steady_clock::time_point> suppress_until;
  std::mutex save_signal_mutex;
  std::function<void()> save_signal;
};

}  // namespace qirvo
