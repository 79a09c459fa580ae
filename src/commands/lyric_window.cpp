#include "commands/lyric_window.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "commands/managed_states.h"
#include "core/dev_log.h"
#include "runtime/task_runtime.h"
#include "settings/app_config_store.h"
#include "settings_schema.h"

namespace qirvo {
namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
void quietly(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

LyricWindowState& lyric_state(AppHandle& app) { return app.state<LyricWindowState>(); }

// Visible, hidden, or the query failed.
std::optional<bool> visibility(Window& window) {
  try {
    return window.is_visible();
  } catch (...) {
    return std::nullopt;
  }
}

double window_scale(Window& window) {
  try {
    return usable_scale(window.scale_factor());
  } catch (...) {
    return 1;
  }
}

std::optional<LyricWindowGeometry> read_lyric_window_geometry(Window& window) {
  try {
    const WindowPosition p = window.outer_position();
    const WindowSize s = window.outer_size();
    const double scale = window_scale(window);
    return LyricWindowGeometry{s.width / scale, s.height / scale, p.x, p.y};
  } catch (...) {
    return std::nullopt;
  }
}

// Only a shown window has a place of the user's: a window that was never
// shown reports the origin, and keeping that would open it there next time.
void save_lyric_window_geometry_now(AppHandle& app) {
  Window* window = app.window("lyric");
  if (!window || visibility(*window) != std::optional<bool>(true)) return;
  if (auto g = read_lyric_window_geometry(*window)) persist_lyric_window_geometry(app, *g);
}

bool lyric_window_events_suppressed(AppHandle& app) {
  auto& state = lyric_state(app);
  std::lock_guard lock(state.suppress_until_mutex);
  return state.suppress_until && *state.suppress_until > Clock::now();
}

// A whole number that fits a signed 64-bit integer (a fraction or anything
// beyond that range counts as missing), of which the low 32 bits are used.
std::optional<std::int32_t> whole_i32(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::int64_t value;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    value = it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    value = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

std::optional<double> any_number(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// ---- the watcher's channel ---------------------------------------------------

// A channel without payload. Senders only add a signal; the one receiver
// waits for one, with or without a time limit.
class SignalChannel {
 public:
  enum class Wait { Signalled, TimedOut, Closed };
  void send() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  Wait wait(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    auto has = [&] { return pending_ > 0 || closed_; };
    if (limit) {
      if (!ready_.wait_for(lock, *limit, has)) return Wait::TimedOut;
    } else {
      ready_.wait(lock, has);
    }
    if (pending_ > 0) {
      --pending_;
      return Wait::Signalled;
    }
    return Wait::Closed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// The receiving end's handle on the channel: when the sender is dropped
// (the state replaced it), the channel closes and the old watcher ends.
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<SignalChannel> channel) : channel_(std::move(channel)) {}
  ChannelSender(const ChannelSender&) = delete;
  ChannelSender& operator=(const ChannelSender&) = delete;
  ~ChannelSender() { channel_->close(); }
  void send() const { channel_->send(); }

 private:
  std::shared_ptr<SignalChannel> channel_;
};

// After a quiet period, on the UI thread: the window must still be shown;
// the pending geometry is taken and saved.
void save_pending_geometry(AppHandle& app) {
  if (lyric_window_events_suppressed(app)) return;
  Window* window = app.window("lyric");
  if (!window || visibility(*window) != std::optional<bool>(true)) return;
  std::optional<LyricWindowGeometry> pending;
  {
    auto& state = lyric_state(app);
    std::lock_guard lock(state.pending_geometry_mutex);
    pending.swap(state.pending_geometry);
  }
  if (pending) persist_lyric_window_geometry(app, *pending);
}

void lyric_window_watcher_loop(AppHandle& app, std::shared_ptr<SignalChannel> channel,
                               std::chrono::milliseconds quiet) {
  for (;;) {
    if (channel->wait(std::nullopt) == SignalChannel::Wait::Closed) return;
    for (;;) {
      const auto w = channel->wait(quiet);
      if (w == SignalChannel::Wait::Closed) return;
      if (w == SignalChannel::Wait::TimedOut) break;
    }
    // Windows are touched on the UI thread only.
    app.run_on_ui([&app] { save_pending_geometry(app); });
  }
}

// ---- commands ------------------------------------------------------------------

Reply sync_lyric_window_command(CallContext& ctx) {
  const bool enabled = ctx.args.boolean("enabled");
  const bool always_on_top = ctx.args.boolean("alwaysOnTop");
  const bool locked = ctx.args.boolean("locked");
  sync_lyric_window(ctx.app, enabled, always_on_top, locked);
  return Reply::null();
}

// The mini-mode page and the press of the mini-mode button under way (UI
// thread only). A press waits for the page to have rendered its card (the
// page loads hidden on the first press), then shows the mini window beside
// the main one and waits for the card's first frame in it; only then is the
// main window hidden. A press that does not get there within `wait` hides
// the mini window again and leaves the main window as it was.
struct MinimodePage {
  explicit MinimodePage(std::chrono::milliseconds wait) : wait(wait) {}
  enum class Step { None, Render, Paint };
  std::chrono::milliseconds wait;
  bool rendered = false;
  Step step = Step::None;
  Clock::time_point until{};
  unsigned press = 0;
};

void show_mini_window(AppHandle& app) {
  if (Window* mini = app.window("minimode")) {
    quietly([&] { mini->show(); });
    quietly([&] { mini->set_focus(); });
  }
}

void switch_to_minimode(AppHandle& app) {
  if (Window* main = app.window("main")) quietly([&] { main->hide(); });
  show_mini_window(app);
}

// The mini window is shown; the main one goes once the card is painted.
void wait_for_card_frame(AppHandle& app, MinimodePage& page) {
  page.step = MinimodePage::Step::Paint;
  show_mini_window(app);
}

void enter_minimode(AppHandle& app) {
  Window* mini = app.window("minimode");
  auto* page = app.states().try_get<MinimodePage>();
  if (!mini || !page) {
    switch_to_minimode(app);
    return;
  }
  const unsigned press = ++page->press;
  page->until = Clock::now() + page->wait;
  if (page->rendered) {
    wait_for_card_frame(app, *page);
  } else {
    page->step = MinimodePage::Step::Render;
    quietly([&] { mini->load_page(); });
  }
  app.run_on_ui_after(page->wait, [&app, press] {
    auto& page = app.state<MinimodePage>();
    if (page.press != press || page.step == MinimodePage::Step::None || Clock::now() < page.until) return;
    page.step = MinimodePage::Step::None;
    if (Window* mini = app.window("minimode")) quietly([&] { mini->hide(); });
    dev_warn("[minimode]", "the mini mode card did not show in time; the main window stays");
  });
}

void exit_minimode(AppHandle& app) {
  if (auto* page = app.states().try_get<MinimodePage>()) page->step = MinimodePage::Step::None;
  if (Window* mini = app.window("minimode")) quietly([&] { mini->hide(); });
  // The main window comes back the way the tray brings it: on the taskbar,
  // restored from minimised, shown and focused.
  reveal_main_window(app);
}

Reply ignore_mouse_event(CallContext& ctx) {
  const bool ignore = ctx.args.boolean("ignore");
  if (Window* window = ctx.window) {
    try {
      window->set_ignore_cursor_events(ignore);
    } catch (const std::exception& ex) {
      return Reply::error(ex.what());
    }
  }
  return Reply::null();
}

}  // namespace

std::optional<LyricWindowGeometry> load_saved_lyric_window_geometry(const Json& config) {
  const Json& position = settings::setting_member(config, settings::kPrivateLyricWindowPosition.key);
  const Json& size = settings::setting_member(config, settings::kPrivateLyricWindowSize.key);
  if (!position.is_object() || !size.is_object()) return std::nullopt;
  auto x = whole_i32(position, "x");
  auto y = whole_i32(position, "y");
  auto width = any_number(size, "width");
  auto height = any_number(size, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  return LyricWindowGeometry{*width, *height, *x, *y};
}

void persist_lyric_window_geometry(AppHandle& app, const LyricWindowGeometry& geometry) {
  auto& state = lyric_state(app);
  {
    std::lock_guard lock(state.last_saved_geometry_mutex);
    if (state.last_saved_geometry == geometry) return;
    state.last_saved_geometry = geometry;
  }
  // nlohmann's object keeps its keys sorted: height before width.
  Json patch{{std::string(settings::kPrivateLyricWindowPosition.key), Json{{"x", geometry.x}, {"y", geometry.y}}},
             {std::string(settings::kPrivateLyricWindowSize.key),
              Json{{"width", round_saturate_i64(geometry.width)}, {"height", round_saturate_i64(geometry.height)}}}};
  // A failed write counts as saved: the same place is not written again.
  (void)patch_app_config(app.events(), std::move(patch));
}

void sync_lyric_window(AppHandle& app, bool enabled, bool always_on_top, bool locked) {
  Window* window = app.window("lyric");
  if (!window) return;
  const std::optional<bool> visible = visibility(*window);

  if (!enabled) {
    save_lyric_window_geometry_now(app);
    quietly([&] { window->set_ignore_cursor_events(false); });
    if (visible == std::optional<bool>(true)) quietly([&] { window->hide(); });
    return;
  }

  // Where: the current place of a shown window, else the saved one, else the
  // default place on the primary monitor.
  std::optional<LyricWindowGeometry> g;
  if (visible == std::optional<bool>(true)) g = read_lyric_window_geometry(*window);
  if (!g) g = load_saved_lyric_window_geometry(load_app_config());
  std::optional<MonitorInfo> primary;
  std::vector<MonitorInfo> monitors;
  quietly([&] { primary = app.primary_monitor(); });
  quietly([&] { monitors = app.monitors(); });
  if (!g) g = default_lyric_geometry(primary);

  const PhysicalPlacement placed = fit_lyric_window(*g, monitor_for_point(g->x, g->y, monitors, primary));
  {
    auto& state = lyric_state(app);
    std::lock_guard lock(state.suppress_until_mutex);
    state.suppress_until = Clock::now() + kLyricSuppressAfterSync;
  }
  quietly([&] { window->set_size(placed.size); });
  quietly([&] { window->set_position(placed.position); });
  quietly([&] { window->set_always_on_top(always_on_top); });
  quietly([&] { window->set_ignore_cursor_events(locked); });
  if (visible != std::optional<bool>(true)) quietly([&] { window->show(); });
}

bool on_lyric_window_event(AppHandle& app, Window& window, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Moved:
    case WindowEventKind::Resized: {
      if (lyric_window_events_suppressed(app)) return false;
      if (visibility(window) != std::optional<bool>(true)) return false;
      auto g = read_lyric_window_geometry(window);
      if (!g) return false;
      auto& state = lyric_state(app);
      {
        std::lock_guard lock(state.pending_geometry_mutex);
        state.pending_geometry = *g;
      }
      std::function<void()> signal;
      {
        std::lock_guard lock(state.save_signal_mutex);
        signal = state.save_signal;
      }
      if (signal) signal();
      return false;
    }
    case WindowEventKind::CloseRequested:
      save_lyric_window_geometry_now(app);
      quietly([&] { window.hide(); });
      (void)patch_app_config(app.events(), Json{{std::string(settings::kLyricEnableDesktopLyric.key), false}});
      return true;  // the window is never destroyed
    default: return false;
  }
}

void start_lyric_window_watcher(AppHandle& app, std::chrono::milliseconds quiet) {
  auto channel = std::make_shared<SignalChannel>();
  auto sender = std::make_shared<ChannelSender>(channel);
  {
    auto& state = lyric_state(app);
    std::lock_guard lock(state.save_signal_mutex);
    state.save_signal = [sender] { sender->send(); };
  }
  try {
    app.tasks().start_service([&app, channel, quiet] { lyric_window_watcher_loop(app, channel, quiet); },
                              [channel] { channel->close(); });
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

void listen_for_minimode_page(AppHandle& app, std::chrono::milliseconds wait) {
  app.states().manage<MinimodePage>(wait);
  // Each answer counts only for the step the press waits for, and only in time.
  auto on_ui = [&app](std::function<void(MinimodePage&, bool in_time)> step) {
    auto run = [&app, step] {
      auto& page = app.state<MinimodePage>();
      step(page, Clock::now() < page.until);
    };
    if (app.on_ui_thread()) run();
    else app.run_on_ui(run);
  };
  app.events().listen(kMinimodeReadyEvent, [&app, on_ui](const Json&) {
    on_ui([&app](MinimodePage& page, bool in_time) {
      page.rendered = true;
      if (page.step != MinimodePage::Step::Render) return;
      if (in_time) {
        wait_for_card_frame(app, page);
      } else {
        page.step = MinimodePage::Step::None;
      }
    });
  });
  app.events().listen(kMinimodePaintedEvent, [&app, on_ui](const Json&) {
    on_ui([&app](MinimodePage& page, bool in_time) {
      if (page.step != MinimodePage::Step::Paint || !in_time) return;
      page.step = MinimodePage::Step::None;
      if (Window* main = app.window("main")) quietly([&] { main->hide(); });
    });
  });
}

void register_lyric_window_commands(CommandTable& table) {
  // Any window may call it; the main window does when the settings change.
  table.add("sync_lyric_window", Runs::Ui, sync_lyric_window_command);
  table.add("enter_minimode", Runs::Ui, [](CallContext& ctx) {
    enter_minimode(ctx.app);
    return Reply::null();
  });
  table.add("exit_minimode", Runs::Ui, [](CallContext& ctx) {
    exit_minimode(ctx.app);
    return Reply::null();
  });
  table.add("toggle_minimode", Runs::Ui, [](CallContext& ctx) {
    Window* mini = ctx.app.window("minimode");
    if (!mini) return Reply::null();
    const std::optional<bool> visible = visibility(*mini);
    if (!visible) return Reply::null();
    if (*visible) exit_minimode(ctx.app);
    else enter_minimode(ctx.app);
    return Reply::null();
  });
  table.add("ignore_mouse_event", Runs::Ui, ignore_mouse_event);
}

}  // namespace qirvo
