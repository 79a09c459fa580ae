// The desktop lyric window's placement, memory and events, and the mini-mode
// and click-through commands, against the display-free application.
#include "commands/lyric_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/managed_states.h"
#include "lyric/lyric_window_geometry.h"
#include "settings/app_config_store.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using namespace std::chrono_literals;

// A negative work_h makes the work area as tall as the monitor. Otherwise only its height shrinks,
// as with a panel along the bottom edge.
MonitorInfo monitor(int x, int y, int w, int h, double scale, int work_h = -1) {
  MonitorInfo m;
  m.bounds = {x, y, w, h};
  m.work_area = {x, y, w, work_h < 0 ? h : work_h};
  m.scale_factor = scale;
  return m;
}

// ---- pure geometry -------------------------------------------------------------

TEST(LyricWindowGeometry, DefaultPlaceOnThePrimaryWorkArea) {
  struct Case {
    const char* what;
    std::optional<MonitorInfo> primary;
    int x, y, w, h;  // physical placement
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The window is centred across the work area and ends 72 logical pixels above its bottom. At
  // scale 1.5 the size is 1200 × 240, so x is (2560 - 1200) / 2 = 680 and y is 1400 - 240 - 108 =
  // 1052.
  const Case cases[] = {
      {"1920 × 1040 at scale 1", monitor(0, 0, 1920, 1080, 1, 1040), 560, 808, 800, 160},
      {"2560 × 1400 at scale 1.5", monitor(0, 0, 2560, 1440, 1.5, 1400), 680, 1052, 1200, 240},
      {"3840 × 2120 at scale 2", monitor(0, 0, 3840, 2160, 2, 2120), 1120, 1656, 1600, 320},
      {"no monitor: the fallback screen", std::nullopt, 560, 848, 800, 160},
      {"a scale that is not a number counts as 1", monitor(0, 0, 1920, 1080, nan, 1040), 560, 808, 800, 160},
      {"a second monitor as primary", monitor(1920, 0, 1280, 1024, 1), 2160, 792, 800, 160},
  };
  for (const auto& c : cases) {
    const LyricWindowGeometry g = default_lyric_geometry(c.primary);
    // The geometry keeps its size in logical pixels, the same on every monitor; fit_lyric_window
    // multiplies it by the scale.
    EXPECT_EQ(g.width, 800) << c.what;
    EXPECT_EQ(g.height, 160) << c.what;
    const auto placed = fit_lyric_window(g, c.primary ? *c.primary : fallback_monitor());
    EXPECT_EQ(placed.position.x, c.x) << c.what;
    EXPECT_EQ(placed.position.y, c.y) << c.what;
    EXPECT_EQ(placed.size.width, c.w) << c.what;
    EXPECT_EQ(placed.size.height, c.h) << c.what;
  }
}

TEST(LyricWindowGeometry, FitsAWantedPlaceIntoItsMonitor) {
  const MonitorInfo left = monitor(0, 0, 1920, 1080, 1, 1040);
  const MonitorInfo right = monitor(1920, 0, 1280, 1024, 2);
  const MonitorInfo narrow = monitor(0, 0, 300, 600, 1);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    LyricWindowGeometry wanted;
    std::vector<MonitorInfo> monitors;
    std::optional<MonitorInfo> primary;
    int x, y, w, h;
  };
  // A wanted place lists width, height, x, y: the size is logical, the position physical. For the
  // last case, 400 × 100 at scale 2 becomes 800 × 200, x is held to 1920 + 1280 - 800 = 2400 and y
  // to 1024 - 200 = 824. A size that is zero, negative or infinite falls back to 800 or 160. The
  // minimum of 320 wins over a work area only 300 wide, and the window then starts at its left
  // edge.
  const Case cases[] = {
      {"too small: raised to the minimum", {100, 20, 50, 50}, {left}, left, 50, 50, 320, 80},
      {"wider than the work area", {5000, 160, 0, 0}, {left}, left, 0, 0, 1920, 160},
      {"outside every monitor: clamped into the primary",
       {800, 160, -5000, 9000},
       {left, right},
       left,
       0,
       880,
       800,
       160},
      {"outside every monitor, no primary: the first",
       {800, 160, 9000, 9000},
       {right, left},
       std::nullopt,
       1920,
       704,
       1280,
       320},
      {"narrower work area than the minimum", {800, 160, 100, 10}, {narrow}, narrow, 0, 10, 320, 160},
      {"zero width", {0, 160, 10, 10}, {left}, left, 10, 10, 800, 160},
      {"negative width", {-3, 160, 10, 10}, {left}, left, 10, 10, 800, 160},
      {"infinite height", {800, inf, 10, 10}, {left}, left, 10, 10, 800, 160},
      {"on the second monitor at scale 2", {800, 160, 2000, 100}, {left, right}, left, 1920, 100, 1280, 320},
      {"right edge of the second monitor", {400, 100, 3100, 900}, {left, right}, left, 2400, 824, 800, 200},
  };
  for (const auto& c : cases) {
    // The monitor is chosen by the wanted top left corner alone, before any clamping; its scale
    // and work area then decide the rest.
    const auto placed = fit_lyric_window(c.wanted, monitor_for_point(c.wanted.x, c.wanted.y, c.monitors, c.primary));
    EXPECT_EQ(placed.position.x, c.x) << c.what;
    EXPECT_EQ(placed.position.y, c.y) << c.what;
    EXPECT_EQ(placed.size.width, c.w) << c.what;
    EXPECT_EQ(placed.size.height, c.h) << c.what;
  }
}

TEST(LyricWindowGeometry, RoundsHalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_saturate_i32(2.5), 3);
  EXPECT_EQ(round_saturate_i32(-2.5), -3);
  // Converting an out-of-range double straight to an integer is undefined in C++, so such values
  // stop at the nearest limit and NaN becomes 0.
  EXPECT_EQ(round_saturate_i32(1e12), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(round_saturate_i32(-1e12), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(round_saturate_i32(std::nan("")), 0);
  EXPECT_EQ(round_saturate_i64(1e300), std::numeric_limits<std::int64_t>::max());
}

// Position and size are taken together or not at all: one missing or unusable number makes the
// whole place count as not saved.
TEST(LyricWindowGeometry, ReadsTheSavedPlaceOnlyWhenWhole) {
  auto config = [](Json position, Json size) {
    return Json{{"private.lyricWindowPosition", std::move(position)}, {"private.lyricWindowSize", std::move(size)}};
  };
  auto g = load_saved_lyric_window_geometry(config({{"x", 10}, {"y", -20}}, {{"width", 640.5}, {"height", 90}}));
  ASSERT_TRUE(g);
  // Position must be whole numbers, while a size may have a fraction.
  EXPECT_EQ(*g, (LyricWindowGeometry{640.5, 90, 10, -20}));
  // The low 32 bits of a larger whole number.
  g = load_saved_lyric_window_geometry(config({{"x", 4294967306LL}, {"y", 3.0}}, {{"width", 1}, {"height", 1}}));
  ASSERT_TRUE(g);
  // 4294967306 is 2^32 + 10, so 10 remains. The y of 3.0 passes because a floating-point number
  // without a fraction counts as whole.
  EXPECT_EQ(g->x, 10);
  EXPECT_EQ(g->y, 3);
  // Covers absent keys, an x with a fraction or far too large, numbers given as strings, a missing
  // y, and an array in place of an object.
  const Json missing[] = {
      Json::object(),
      Json{{"private.lyricWindowPosition", {{"x", 1}, {"y", 2}}}},
      config({{"x", 1.5}, {"y", 2}}, {{"width", 1}, {"height", 1}}),
      config({{"x", 1e30}, {"y", 2}}, {{"width", 1}, {"height", 1}}),
      config({{"x", "1"}, {"y", 2}}, {{"width", 1}, {"height", 1}}),
      config({{"x", 1}, {"y", 2}}, {{"width", "800"}, {"height", 1}}),
      config({{"x", 1}}, {{"width", 1}, {"height", 1}}),
      config(Json::array(), {{"width", 1}, {"height", 1}}),
  };
  for (const auto& c : missing) EXPECT_FALSE(load_saved_lyric_window_geometry(c)) << c.dump();
}

// ---- the window ---------------------------------------------------------------------

class LyricWindowTest : public ::testing::Test {
 protected:
  // The state has to be managed before the commands and events look it up. The 1040-high work area
  // at scale 1 is what gives the default place 560, 808 used in the tests below.
  void SetUp() override {
    app.states().manage<LyricWindowState>();
    app.primary = monitor(0, 0, 1920, 1080, 1, 1040);
    app.monitor_list = {*app.primary};
    table = CommandTable();
    register_lyric_window_commands(table);
    lyric().visible = false;
    app.test_window("minimode").visible = false;
  }
  testing::TestWindow& lyric() { return app.test_window("lyric"); }
  testing::TestWindow& main_window() { return app.test_window("main"); }
  testing::TestWindow& mini() { return app.test_window("minimode"); }
  // Ends the time after a sync during which window events are ignored, so a test need not wait for
  // it. The field is shared with other threads, hence the lock.
  void end_suppression() {
    auto& state = app.state<LyricWindowState>();
    std::lock_guard lock(state.suppress_until_mutex);
    state.suppress_until.reset();
  }
  // Reads the configuration afresh at each call and gives null when it is not an object or lacks
  // the key.
  Json stored(const char* key) {
    const Json config = load_app_config();
    return config.is_object() ? config.value(key, Json()) : Json();
  }

  testing::TempHome home;
  testing::TestApp app;
  CommandTable table;
};

TEST_F(LyricWindowTest, ShowsAtTheDefaultPlaceThenKeepsItsCurrentPlace) {
  app.call(table, "sync_lyric_window", "main", {{"enabled", true}, {"alwaysOnTop", true}, {"locked", false}});
  EXPECT_TRUE(lyric().visible);
  EXPECT_EQ(lyric().position.x, 560);
  EXPECT_EQ(lyric().position.y, 808);
  EXPECT_EQ(lyric().size.width, 800);
  EXPECT_EQ(lyric().size.height, 160);
  EXPECT_TRUE(lyric().always_on_top);
  EXPECT_FALSE(lyric().click_through);

  // Shown: its current place wins over a saved one, clamped again.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"private.lyricWindowPosition", {{"x", 5}, {"y", 5}}},
                                                   {"private.lyricWindowSize", {{"width", 400}, {"height", 100}}}}));
  // At this x an 800 pixel wide window reaches past the right edge of the 1920 pixel wide screen.
  lyric().position = {1700, 100};
  lyric().clear_calls();
  app.call(table, "sync_lyric_window", "lyric", {{"enabled", true}, {"alwaysOnTop", false}, {"locked", true}});
  // The clamp gives 1920 - 800 = 1120. Had the saved place been used, x would be 5.
  EXPECT_EQ(lyric().position.x, 1120);
  EXPECT_EQ(lyric().position.y, 100);
  EXPECT_FALSE(lyric().always_on_top);
  EXPECT_TRUE(lyric().click_through);
  EXPECT_EQ(lyric().calls(), (std::vector<std::string>{"set_size", "set_position", "not_on_top", "click_through"}))
      << "a shown window is not shown again";
}

TEST_F(LyricWindowTest, TurningOffSavesTheGeometryAndHides) {
  lyric().visible = true;
  lyric().position = {-300, 40};  // partly off screen: saved as it is
  lyric().size = {1000, 200};
  // At scale 2 the physical 1000 × 200 is saved as the logical 500 × 100, while the position is
  // saved in physical pixels, unscaled.
  lyric().scale = 2;
  lyric().click_through = true;
  app.call(table, "sync_lyric_window", "main", {{"enabled", false}, {"alwaysOnTop", true}, {"locked", true}});
  EXPECT_FALSE(lyric().visible);
  // Click-through goes off even though the call says locked; the lock matters only for a window
  // that is on.
  EXPECT_FALSE(lyric().click_through);
  EXPECT_EQ(stored("private.lyricWindowPosition"), (Json{{"x", -300}, {"y", 40}}));
  EXPECT_EQ(stored("private.lyricWindowSize"), (Json{{"height", 100}, {"width", 500}}));
  // Compares the text too, because 500 and 500.0 are equal as JSON values and only the text shows
  // that a whole number was written.
  EXPECT_EQ(load_app_config()["private.lyricWindowSize"].dump(), R"({"height":100,"width":500})");

  // Shown again: the saved place (logical size at this monitor's scale).
  lyric().scale = 1;
  app.call(table, "sync_lyric_window", "main", {{"enabled", true}, {"alwaysOnTop", true}, {"locked", false}});
  // The saved x of -300 is kept in the configuration but clamped to the left edge when the window
  // is shown.
  EXPECT_EQ(lyric().position.x, 0);
  EXPECT_EQ(lyric().position.y, 40);
  EXPECT_EQ(lyric().size.width, 500);
  EXPECT_EQ(lyric().size.height, 100);
}

// Saving here would store the origin as if the user had chosen it, and the next showing would then
// use it instead of the default place.
TEST_F(LyricWindowTest, TurningOffAWindowNeverShownKeepsNoPlace) {
  // The main page sends the settings at start: off, while the window has
  // never been shown and reports the origin.
  lyric().position = {0, 0};
  app.call(table, "sync_lyric_window", "main", {{"enabled", false}, {"alwaysOnTop", true}, {"locked", false}});
  EXPECT_TRUE(stored("private.lyricWindowPosition").is_null());
  EXPECT_TRUE(stored("private.lyricWindowSize").is_null());

  // Turned on later: the default place, not the origin.
  app.call(table, "sync_lyric_window", "main", {{"enabled", true}, {"alwaysOnTop", true}, {"locked", false}});
  EXPECT_EQ(lyric().position.x, 560);
  EXPECT_EQ(lyric().position.y, 808);
}

TEST_F(LyricWindowTest, MovesAreRememberedButNotThoseOfTheProgramItself) {
  app.call(table, "sync_lyric_window", "main", {{"enabled", true}, {"alwaysOnTop", true}, {"locked", false}});
  int signals = 0;
  // Counts the requests to save in place of a running watcher, so the test sees each event's
  // effect at once.
  app.state<LyricWindowState>().save_signal = [&] { ++signals; };
  WindowEvent moved{WindowEventKind::Moved};
  on_lyric_window_event(app, lyric(), moved);
  EXPECT_EQ(signals, 0) << "within 400 ms of the sync";
  // An ignored event leaves no pending place either, so a later save cannot pick up the program's
  // own move.
  EXPECT_FALSE(app.state<LyricWindowState>().pending_geometry);

  end_suppression();
  lyric().position = {100, 200};
  on_lyric_window_event(app, lyric(), moved);
  EXPECT_EQ(signals, 1);
  // The pending place is taken from the window as it is at the event: its logical size, then its
  // position.
  EXPECT_EQ(app.state<LyricWindowState>().pending_geometry, (LyricWindowGeometry{800, 160, 100, 200}));

  lyric().visible = false;
  on_lyric_window_event(app, lyric(), WindowEvent{WindowEventKind::Resized});
  EXPECT_EQ(signals, 1) << "a hidden window's events are not the user's";
}

TEST_F(LyricWindowTest, WritesAPlaceOnlyWhenItDiffersFromTheLastWritten) {
  int writes = 0;
  // Each write of the configuration emits this event, so counting events counts writes.
  app.events().listen("app-config-update", [&](const Json&) { ++writes; });
  persist_lyric_window_geometry(app, {800, 160, 1, 2});
  persist_lyric_window_geometry(app, {800, 160, 1, 2});
  EXPECT_EQ(writes, 1);
  // The comparison uses the geometry before rounding: 800.4 differs from 800 and is written,
  // although the stored width is again 800.
  persist_lyric_window_geometry(app, {800.4, 160, 1, 2});
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(stored("private.lyricWindowSize"), (Json{{"height", 160}, {"width", 800}}));
}

TEST_F(LyricWindowTest, TheWatcherSavesOnceAfterTheMovesStop) {
  int writes = 0;
  std::mutex mutex;
  app.events().listen("app-config-update", [&](const Json&) {
    std::lock_guard lock(mutex);
    ++writes;
  });
  // A shorter quiet period keeps the test quick; the count does not depend
  // on it: the burst leaves one pending place, written once.
  start_lyric_window_watcher(app, 50ms);
  lyric().visible = true;
  // The x positions run 0, 10, 20, 30, 40. Each move replaces the pending place, so only the last
  // is written.
  for (int i = 0; i < 5; ++i) {
    lyric().position = {10 * i, 20};
    on_lyric_window_event(app, lyric(), WindowEvent{WindowEventKind::Moved});
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The watcher leaves the save to a job on the UI thread, and the test has to run such jobs
    // itself. The deadline turns a save that never comes into a failure instead of a hang.
    app.run_ui_jobs();
    {
      std::lock_guard lock(mutex);
      if (writes > 0) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Four more quiet periods give a second, unwanted write the time to appear before the count is
  // checked.
  std::this_thread::sleep_for(200ms);
  app.run_ui_jobs();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(stored("private.lyricWindowPosition"), (Json{{"x", 40}, {"y", 20}}));
  EXPECT_FALSE(app.state<LyricWindowState>().pending_geometry);
}

// The window is visible at the move, so a place becomes pending, but hidden by the time the save
// is due. The save checks visibility again and writes nothing.
TEST_F(LyricWindowTest, HidingBeforeTheQuietPeriodEndsSavesNothingPending) {
  lyric().visible = true;
  lyric().position = {10, 20};
  on_lyric_window_event(app, lyric(), WindowEvent{WindowEventKind::Moved});
  lyric().visible = false;
  start_lyric_window_watcher(app, 10ms);
  // The move came before the watcher was started, so the signal for it is given by hand.
  app.state<LyricWindowState>().save_signal();
  std::this_thread::sleep_for(200ms);
  app.run_ui_jobs();
  EXPECT_TRUE(stored("private.lyricWindowPosition").is_null());
  EXPECT_TRUE(app.state<LyricWindowState>().pending_geometry) << "the pending place stays";
}

TEST_F(LyricWindowTest, CloseHidesSavesAndTurnsTheSettingOff) {
  // Turned on first, so that the false read below can only come from the close.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"lyric.enableDesktopLyric", true}}));
  lyric().visible = true;
  lyric().position = {30, 40};
  // A true answer keeps the window from being closed for real: it is only hidden and can be shown
  // again.
  const bool prevented = on_lyric_window_event(app, lyric(), WindowEvent{WindowEventKind::CloseRequested});
  EXPECT_TRUE(prevented);
  EXPECT_FALSE(lyric().visible);
  EXPECT_EQ(stored("lyric.enableDesktopLyric"), false);
  EXPECT_EQ(stored("private.lyricWindowPosition"), (Json{{"x", 30}, {"y", 40}}));
}

// ---- mini mode and click-through ----------------------------------------------------

TEST_F(LyricWindowTest, MiniModeSwapsTheWindowsAndTogglesBack) {
  // No listener for the mini page is set up in this test, so the swap is complete when the call
  // returns, without waiting for a page.
  app.call(table, "toggle_minimode", "main");
  EXPECT_FALSE(main_window().visible);
  EXPECT_TRUE(mini().visible);
  EXPECT_EQ(mini().calls(), (std::vector<std::string>{"show", "set_focus"}));
  app.call(table, "toggle_minimode", "minimode");
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(mini().visible);
}

TEST_F(LyricWindowTest, ExitMiniModeBringsTheMainWindowBackLikeTheTray) {
  // Hidden to the tray (off the taskbar) and minimised before mini mode.
  main_window().visible = false;
  main_window().skip_taskbar = true;
  main_window().minimized = true;
  app.call(table, "enter_minimode", "main");
  EXPECT_TRUE(mini().visible);
  // Forgets the calls made so far, so the list checked below holds only those of the way back.
  main_window().clear_calls();
  app.call(table, "exit_minimode", "minimode");
  EXPECT_FALSE(mini().visible);
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(main_window().skip_taskbar);
  EXPECT_FALSE(main_window().minimized);
  // The window returns to the taskbar and is unminimised before it is shown, and it gets the focus
  // last, once it is visible.
  EXPECT_EQ(main_window().calls(), (std::vector<std::string>{"show_in_taskbar", "unminimize", "show", "set_focus"}));
  // Again while the mini window is already hidden: still shown and focused.
  main_window().visible = false;
  app.call(table, "exit_minimode", "main");
  EXPECT_TRUE(main_window().visible);
}

// A press passes through fixed steps: load the page hidden, wait for the ready event, show the
// mini window, wait for the painted event, hide the main window. At every moment at least one
// window is on screen.
TEST_F(LyricWindowTest, TheMainWindowStaysUntilTheCardIsPaintedInTheMiniWindow) {
  // A limit of one hour keeps the press from giving up while the test runs.
  listen_for_minimode_page(app, std::chrono::hours(1));
  // Runs the queued UI jobs after each event, so that their effect on the windows is visible to
  // the next check.
  const auto emit = [&](const char* event) {
    app.events().emit(event, Json());
    app.run_ui_jobs();
  };
  // The first press: the page loads hidden; no window changes until it has rendered.
  app.call(table, "enter_minimode", "main");
  app.run_ui_jobs();
  EXPECT_TRUE(main_window().visible) << "no empty mini window in place of the main one";
  EXPECT_FALSE(mini().visible);
  // Loading is the only call so far: the window is neither shown nor focused yet.
  EXPECT_EQ(mini().calls(), (std::vector<std::string>{"load_page"}));
  emit(kMinimodeReadyEvent);
  EXPECT_TRUE(mini().visible);
  EXPECT_TRUE(main_window().visible) << "until the card's first frame";
  emit(kMinimodePaintedEvent);
  EXPECT_FALSE(main_window().visible);
  EXPECT_TRUE(mini().visible);

  // Later presses: the rendered page is shown at once, the main window goes with its frame.
  app.call(table, "exit_minimode", "minimode");
  mini().clear_calls();
  app.call(table, "toggle_minimode", "main");
  app.run_ui_jobs();
  // No load_page this time, because the page stays rendered after the first press.
  EXPECT_EQ(mini().calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_TRUE(main_window().visible);
  emit(kMinimodePaintedEvent);
  EXPECT_FALSE(main_window().visible);
  // A frame with no press under way changes nothing.
  app.call(table, "exit_minimode", "minimode");
  // The way back ended the press, so this frame finds none waiting and must not hide the main
  // window.
  emit(kMinimodePaintedEvent);
  EXPECT_TRUE(main_window().visible);
}

TEST_F(LyricWindowTest, APressThatGivesUpLeavesTheMainWindowAndNoMiniWindow) {
  // A press that gives up before it is made: every answer comes too late.
  listen_for_minimode_page(app, std::chrono::milliseconds(-1));
  app.call(table, "enter_minimode", "main");
  app.run_ui_jobs();
  // Too late for the press, so no window changes, but the page is known to be rendered from now
  // on.
  app.events().emit(kMinimodeReadyEvent, Json());
  app.run_ui_jobs();
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(mini().visible);
  // Rendered, but its frame never comes: the mini window is hidden again.
  app.call(table, "enter_minimode", "main");
  // The page is already rendered, so the mini window appears within the call, before any job runs.
  EXPECT_TRUE(mini().visible);
  // Runs the job that ends the overdue press, which takes the mini window away and leaves the main
  // one.
  app.run_ui_jobs();
  EXPECT_FALSE(mini().visible);
  EXPECT_TRUE(main_window().visible);
  // A frame arriving after the press was given up must not hide the main window, or neither window
  // would be left.
  app.events().emit(kMinimodePaintedEvent, Json());
  app.run_ui_jobs();
  EXPECT_TRUE(main_window().visible);
}

TEST_F(LyricWindowTest, TheWayBackCancelsAPressStillWaitingForTheMiniPage) {
  listen_for_minimode_page(app, std::chrono::hours(1));
  app.call(table, "enter_minimode", "main");
  // Both windows already are as this call wants them; its work is to drop the waiting press, which
  // the ready event would otherwise carry on.
  app.call(table, "exit_minimode", "main");
  app.events().emit(kMinimodeReadyEvent, Json());
  app.run_ui_jobs();
  EXPECT_TRUE(main_window().visible);
  EXPECT_FALSE(mini().visible);
}

TEST_F(LyricWindowTest, IgnoreMouseEventActsOnTheCallingWindow) {
  // The command carries no window name in its arguments: the caller given here, "lyric", decides
  // which window changes.
  Reply r = app.call(table, "ignore_mouse_event", "lyric", {{"ignore", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_TRUE(lyric().click_through);
  EXPECT_FALSE(main_window().click_through);
  app.call(table, "ignore_mouse_event", "lyric", {{"ignore", false}});
  EXPECT_FALSE(lyric().click_through);
  // A value that is not a boolean is not converted; the call throws instead of returning a reply
  // that says it failed.
  EXPECT_THROW(app.call(table, "ignore_mouse_event", "lyric", {{"ignore", "yes"}}), ArgumentError);
}

}  // namespace
}  // namespace qirvo
