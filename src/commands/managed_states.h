#pragma once
// Managed state objects that start-up registers, with the values they start
// from. Their subsystems (updates, downloads, desktop lyric window) own their
// use; start-up only creates them so that every command handler finds them by
// type. The forwarder's port state lives with the forwarder
// (forwarder/forwarder_state.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_update/release_manifest.h"
#include "core/json.h"
#include "lyric/lyric_window_geometry.h"

namespace qirvo {

// The update commands' state. `busy` is the one permit: a command takes it
// with an exchange and never waits for it (a second update command while
// one runs is refused); the fields below it are touched only by the holder.
// A flag rather than a mutex: the holder may finish on another thread than
// the one that took it. `public_key` and `executable` are set once at
// start, before any command runs.
struct AppUpdateState {
  std::atomic<bool> busy{false};
  std::string public_key;                               // the build's package-signing key (minisign)
  std::filesystem::path executable;                     // the running program, which an install replaces
  std::optional<ReleaseRecord> update;                  // the release the last check found
  std::shared_ptr<const std::string> verified_package;  // its downloaded, verified package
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
