#pragma once
// The desktop lyric window and mini mode: `sync_lyric_window` shows, places,
// pins and locks the window "lyric"; its moves and resizes are remembered in
// two private settings by a watcher thread once the user stops moving it;
// `enter_minimode`, `exit_minimode`, `toggle_minimode` swap the main window
// for the mini card; `ignore_mouse_event` makes the calling window
// click-through.
#include <chrono>
#include <optional>

#include "core/json.h"
#include "dispatch/command.h"
#include "display/app_handle.h"
#include "lyric/lyric_window_geometry.h"

namespace qirvo {

void register_lyric_window_commands(CommandTable& table);

// The mini-mode page's events: "minimode-ready" once it has rendered its
// card, "minimode-painted" each time its window shows the card. Entering mini
// mode hides the main window only once the card is painted in the mini
// window; until then the main window stays, and a press that does not get
// there within `wait` hides the mini window again. Called once at start,
// before any page loads.
inline constexpr const char* kMinimodeReadyEvent = "minimode-ready";
inline constexpr const char* kMinimodePaintedEvent = "minimode-painted";
void listen_for_minimode_page(AppHandle& app, std::chrono::milliseconds wait = std::chrono::milliseconds(10'000));

// Brings window "lyric" in line with the three settings (UI thread). Never
// fails: every window and monitor failure falls back as it goes.
void sync_lyric_window(AppHandle& app, bool enabled, bool always_on_top, bool locked);

// Every event of window "lyric" (UI thread); answers whether a close is
// prevented.
bool on_lyric_window_event(AppHandle& app, Window& window, const WindowEvent& event);

// Starts the thread that saves the window's place once `quiet` has passed
// without a further move or resize. Called once at start.
void start_lyric_window_watcher(AppHandle& app, std::chrono::milliseconds quiet = std::chrono::milliseconds(600));

// The geometry stored in the settings object, or none when either setting is
// missing or malformed.
std::optional<LyricWindowGeometry> load_saved_lyric_window_geometry(const Json& config);

// Writes the geometry unless it equals the last one written in this run.
void persist_lyric_window_geometry(AppHandle& app, const LyricWindowGeometry& geometry);

// The moves and resizes a program change causes are not the user's.
inline constexpr std::chrono::milliseconds kLyricSuppressAfterSync{400};

}  // namespace qirvo
