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
#include "lyric/lyric_window_geometry.h"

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

// The desktop lyric window's bookkeeping (commands/lyric_window.cpp); each
// field under its own lock, never two held at once. `save_signal` is the
// sending end of the watcher's channel: the moved and resized events signal
// through it from the UI thread, the watcher thread waits on the other end.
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
