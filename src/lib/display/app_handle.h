#pragma once
// What the rest of the host sees of the application shell: windows by label,
// the managed state objects, the event bus, the task runtime, exit and
// restart. The GTK backend in src/shell implements it; nothing here includes
// GTK or WebKit.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_bus.h"
#include "display/state_registry.h"

namespace qirvo {

class TaskRuntime;
class AccountWeb;
class DesktopServices;
class DialogService;
class WebsiteData;

struct WindowPosition {
  int x = 0;
  int y = 0;
};
struct WindowSize {
  int width = 0;
  int height = 0;
};

// What happens to a window, as the shell reports it (UI thread).
enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, Unfocused, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  WindowPosition position;  // Moved
  WindowSize size;          // Resized
};

// A rectangle in physical pixels of the virtual screen.
struct PhysicalRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One monitor: its whole area, the part left free by panels and docks, and
// how many physical pixels make one logical unit.
struct MonitorInfo {
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1;
};

// One application window and its single web view. Every method is called on
// the UI thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Starts loading the window's page without showing the window; a window
  // that is created hidden otherwise loads its page when first shown.
  virtual void load_page() {}
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;

  virtual void set_skip_taskbar(bool skip) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  // Click-through: pointer events pass to whatever lies below the window.
  virtual void set_ignore_cursor_events(bool ignore) = 0;

  // Positions and sizes in physical pixels.
  virtual WindowPosition outer_position() const = 0;
  virtual WindowSize outer_size() const = 0;
  virtual void set_position(WindowPosition position) = 0;
  virtual void set_size(WindowSize size) = 0;
  // Physical pixels per logical unit on the window's monitor.
  virtual double scale_factor() const { return 1; }
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // nullptr when no window has that label.
  virtual Window* window(std::string_view label) = 0;
  virtual EventBus& events() = 0;
  virtual StateRegistry& states() = 0;
  virtual TaskRuntime& tasks() = 0;

  // Runs `job` on the UI thread (soon, never inline).
  virtual void run_on_ui(std::function<void()> job) = 0;
  // Runs `job` on the UI thread once `delay` has passed. A display without
  // timers (the tests' own) runs it as soon as run_on_ui would.
  virtual void run_on_ui_after(std::chrono::milliseconds delay, std::function<void()> job) {
    static_cast<void>(delay);
    run_on_ui(std::move(job));
  }
  // Whether the caller is on the UI thread.
  virtual bool on_ui_thread() const { return false; }

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Starts a new instance of the program and ends this one with code 0. The
  // new instance must not hand off to this one.
  virtual void restart() = 0;
  // The same with another program: `executable` (an installed update)
  // starts with this one's arguments.
  virtual void restart_into(const std::string& executable) = 0;

  // The platform services the shell offers (src/shell/services); nullptr
  // where it offers none, as in tests without a display. Commands that need
  // a missing one answer with an error.
  virtual DesktopServices* desktop() { return nullptr; }
  virtual DialogService* dialogs() { return nullptr; }
  virtual WebsiteData* website_data() { return nullptr; }
  virtual AccountWeb* account_web() { return nullptr; }
  // Whether GDK runs on Wayland (the global context reports it).
  virtual bool wayland() const { return false; }

  // The display's monitors and the primary one (UI thread); empty and none
  // where the shell cannot tell.
  virtual std::vector<MonitorInfo> monitors() { return {}; }
  virtual std::optional<MonitorInfo> primary_monitor() { return std::nullopt; }

  template <typename T>
  T& state() {
    return states().get<T>();
  }
};

// Brings "main" to the front: taskbar button back, unminimised, shown,
// focused. Never fails; a missing window does nothing.
void reveal_main_window(AppHandle& app);

}  // namespace qirvo
