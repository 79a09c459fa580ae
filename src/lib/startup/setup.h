#pragma once
// The set-up step, the tray's handlers and the window-event policy: what the
// program does once its windows exist, written against the shell's interface
// so that it needs no display to be tested.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "display/app_handle.h"
#include "settings/setting_kinds.h"
#include "startup/description.h"

namespace qirvo {

// ---- tray --------------------------------------------------------------

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool checkable = false;
  bool checked = false;
};

struct TraySpec {
  std::string id;       // "main-tray"
  std::string tooltip;  // "QirvoPlayer"
  std::vector<TrayMenuItem> items;
  bool menu_on_left_click = false;
  const IconImage* icon = nullptr;  // none: the icon is built without an image
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// A built tray icon. Called on the UI thread only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Sets a check item's mark without acting as a click on it.
  virtual void set_checked(const std::string& item_id, bool checked) = 0;
  // Whether a tray host on the desktop shows the icon now. Without one the
  // tray's menu cannot bring a hidden window back.
  virtual bool hosted() const = 0;
  // Called (UI thread) whenever a tray host starts or stops showing the icon.
  virtual void on_hosted_change(std::function<void(bool hosted)> listener) = 0;
};

// The tray icon the set-up step built, for the close policy (UI thread).
struct BuiltTray {
  std::shared_ptr<TrayIcon> icon;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  // Throws std::runtime_error when the icon, its menu or an item cannot be made.
  virtual std::shared_ptr<TrayIcon> build(const TraySpec& spec, std::function<void(const std::string& item_id)> on_menu,
                                          std::function<void(const TrayIconEvent&)> on_icon) = 0;
};

inline constexpr const char* kTrayShow = "tray-show";
inline constexpr const char* kTrayDesktopLyric = "tray-desktop-lyric";
inline constexpr const char* kTrayLockLyric = "tray-lock-lyric";
inline constexpr const char* kTrayExit = "tray-exit";

// The tray icon with its four items and the two check marks.
TraySpec main_tray_spec(bool desktop_lyric, bool lock_lyric, const IconImage* icon);

// The work of other modules that the set-up step and the window policy run:
// the media forwarder's server, the desktop lyric window's watcher, its sync
// and its event handler. Kept as hooks so the step itself needs none of those
// modules; an empty member is skipped.
struct SetupHooks {
  // Each starts its own thread, owned by the app's task runtime.
  std::function<void(AppHandle&)> start_forwarder_server;
  std::function<void(AppHandle&)> start_lyric_window_watcher;
  // enabled, always on top, locked; answers the failure text.
  std::function<std::optional<std::string>(AppHandle&, bool, bool, bool)> sync_lyric_window;
  // Every event of the "lyric" window; answers whether a close is prevented.
  std::function<bool(AppHandle&, Window&, const WindowEvent&)> on_lyric_window_event;
};

// ---- the step and the handlers -------------------------------------------

// Runs once on the UI thread after the windows exist. Answers the error that
// ends the start (the tray could not be built).
std::optional<std::string> setup_app(AppHandle& app, const ApplicationDescription& description,
                                     TrayBackend& tray_backend, const SetupHooks& hooks);

// The "app-start" entry's fields.
Json app_start_fields(const std::string& version, bool network_proxy_enabled);

// The single-instance callback: the arguments and the folder are ignored.
void handle_second_instance(AppHandle& app, const std::vector<std::string>& arguments,
                            const std::string& working_folder);

void handle_tray_menu_event(AppHandle& app, const std::string& item_id);
void handle_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

// Flips a boolean setting (a missing or non-boolean value counts as its default).
void toggle_bool_setting(AppHandle& app, const settings::BoolSetting& setting);

// Sets the two check marks from an `app-config-update` payload's patch.
void sync_tray_checks(TrayIcon& tray, const Json& payload);

// The tray host went away: a main window hidden to the tray (and no mini
// window in its place) comes back minimised, on the taskbar.
void keep_main_window_reachable(AppHandle& app);

// "exit_app" or "minimize": the text of normal.closeBehavior, else "minimize".
std::string close_behavior(const Json& config);

// Answers whether the event's default handling (a close) is prevented.
// Closing the main window hides it to the tray; while no tray host shows the
// icon (none answered yet, or it went away) the window is minimised instead,
// so that its taskbar entry remains a way back.
bool handle_window_event(AppHandle& app, Window& window, const WindowEvent& event, const SetupHooks& hooks);

}  // namespace qirvo
