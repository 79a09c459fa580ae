// The application and window commands: which window they act on and what
// they ask of it, and the cache size walk.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "commands/system_util.h"
#include "dispatch/serial_queue.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::TestApp;
using Calls = std::vector<std::string>;

struct WindowCommandsTest : ::testing::Test {
  WindowCommandsTest() { register_system_util_commands(table); }
  // Runs one command from the labelled window and returns what was asked of that same window.
  // Earlier calls are cleared first, so the result belongs to this command alone.
  Calls run(const std::string& command, const std::string& args, const std::string& label) {
    app.test_window(label).clear_calls();
    auto a = app.dispatch(table, command, args, label);
    EXPECT_EQ(a.text, "null") << command << " " << args;
    return app.test_window(label).calls();
  }
  // Built before the app and destroyed after it, as members follow their order of declaration.
  TempHome home;
  TestApp app;
  CommandTable table;
};

TEST_F(WindowCommandsTest, MinimizeLeavesTheTaskbarOnlyWhenAskedWithTrue) {
  EXPECT_EQ(run("minimize_window", "{}", "main"), Calls{"minimize"});
  EXPECT_EQ(run("minimize_window", R"({"skipTaskBar": null})", "main"), Calls{"minimize"});
  EXPECT_EQ(run("minimize_window", R"({"skipTaskBar": false})", "lyric"), Calls{"minimize"});
  EXPECT_EQ(run("minimize_window", R"({"skipTaskBar": true})", "minimode"), (Calls{"minimize", "skip_taskbar"}));
  app.test_window("main").clear_calls();
  // A value of the wrong type must fail before the window is touched, so not even the minimize is
  // recorded.
  EXPECT_FALSE(app.dispatch(table, "minimize_window", R"({"skipTaskBar": "yes"})").ok);
  EXPECT_TRUE(app.test_window("main").calls().empty());
}

TEST_F(WindowCommandsTest, TogglesActOnTheCallingWindow) {
  auto& lyric = app.test_window("lyric");
  EXPECT_EQ(run("toggle_maximize", "{}", "lyric"), Calls{"toggle_maximize"});
  EXPECT_TRUE(lyric.maximized);
  run("toggle_maximize", "{}", "lyric");
  EXPECT_FALSE(lyric.maximized);

  // The same command alternates: a visible window is hidden, and the next call shows it and also
  // gives it the focus.
  EXPECT_EQ(run("toggle_visible", "{}", "lyric"), Calls{"hide"});
  EXPECT_EQ(run("toggle_visible", "{}", "lyric"), (Calls{"show", "set_focus"}));
  EXPECT_TRUE(app.test_window("main").calls().empty());
}

TEST_F(WindowCommandsTest, ShowMainWindowBringsMainBackFromAnyCaller) {
  auto& main = app.test_window("main");
  // Puts main in every state the command has to undo: off the taskbar, minimized and hidden.
  run("minimize_window", R"({"skipTaskBar": true})", "main");
  main.visible = false;
  main.clear_calls();
  EXPECT_EQ(app.dispatch(table, "show_main_window", "{}", "minimode").text, "null");
  // The order is part of the check: focus comes last, once the window is restored and shown.
  EXPECT_EQ(main.calls(), (Calls{"show_in_taskbar", "unminimize", "show", "set_focus"}));
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.minimized);
  EXPECT_FALSE(main.skip_taskbar);
}

TEST_F(WindowCommandsTest, ExitAndRestartAnswerFirstAndEndTheLoopAfterQueuedFileWork) {
  auto& files = app.states().manage<FileWorkQueue>().queue;
  // Runs the queued UI jobs until the condition holds, pausing 2 ms a round. After 1000 rounds it
  // gives up, so a missing exit fails the test instead of hanging it.
  auto run_ui_until = [&](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      app.run_ui_jobs();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  for (const std::string command : {"exit_app", "restart_app"}) {
    auto ended = [&] { return command == "exit_app" ? app.exit_code().has_value() : app.restarted(); };
    // A file write the page queued before asking to end, still running.
    std::promise<void> release;
    std::atomic<bool> written{false};
    // The future is shared because a plain one cannot be copied, which would make the whole
    // closure move-only.
    files.post([&, gate = release.get_future().share()] {
      gate.wait();
      written = true;
    });
    EXPECT_EQ(app.dispatch(table, command, "{}", "lyric").text, "null");
    // Several rounds give an early exit the chance to show itself while the write is still
    // blocked.
    for (int i = 0; i < 20; ++i) app.run_ui_jobs();
    EXPECT_FALSE(ended()) << command << " overtook the queued write";
    release.set_value();
    run_ui_until(ended);
    EXPECT_TRUE(written) << command;
  }
  // The exit code from the first round is still recorded after the restart.
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(app.restarted());
}

TEST_F(WindowCommandsTest, ClearCacheHandsTheRequestToTheWebProfile) {
  EXPECT_EQ(app.dispatch(table, "clear_cache").text, "null");
  EXPECT_EQ(app.website.clears, 1);
}

void put(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(bytes, 'x');
}

TEST_F(WindowCommandsTest, CacheSizeMeasuresTheFirstProfileFolderOnly) {
  fs::path local = fs::path(std::getenv("XDG_DATA_HOME")) / "com.qirvo.player";
  fs::path roaming = fs::path(std::getenv("XDG_CONFIG_HOME")) / "QirvoPlayer" / "EBWebView";
  auto size = [&] { return app.dispatch(table, "get_cache_size", R"({"x": [1]})").json().get<std::uint64_t>(); };

  EXPECT_EQ(size(), 0u);
  put(roaming / "a", 7);
  // The first folder does not exist yet, so the second one is measured.
  EXPECT_EQ(size(), 7u);
  // A file where the first folder should be is passed over.
  put(local, 1000);
  EXPECT_EQ(size(), 7u);
  // The plain file has to go before folders can be created under the same path.
  fs::remove(local);
  put(local / "cache/b", 100);
  put(local / "storage/c", 20);
  // 100 + 20: the 7 bytes of the second folder are no longer counted once the first exists.
  EXPECT_EQ(size(), 120u);

  // It reads no argument, so no argument text can make it fail.
  for (std::string args : {std::string("[1, 2]"), std::string("not json"), std::string(100000, '[')}) {
    auto a = app.dispatch(table, "get_cache_size", args);
    EXPECT_EQ(a.text, "120") << args.substr(0, 10);
  }
}

TEST_F(WindowCommandsTest, CacheSizeStopsTwelveLevelsDownAndNeverFollowsLinks) {
  fs::path root = home.root() / "measured";
  fs::path deep = root;
  // Files down to level 11 are empty, level 12 holds 5 bytes and level 13 holds 1000. Going one
  // level too deep would give 1005 instead of 5, and stopping too early 0.
  for (int level = 1; level <= 13; ++level) {
    deep /= "d";
    put(deep / "f", level == 12 ? 5 : level == 13 ? 1000 : 0);
  }
  put(home.root() / "outside/big", 50'000);
  fs::create_directories(root);
  fs::create_directory_symlink(home.root() / "outside", root / "link");
  // On Linux a symbolic link's own size is the length of its target path. The link adds that much,
  // not the 50,000 bytes behind it.
  std::uint64_t link_size = fs::read_symlink(root / "link").string().size();
  EXPECT_EQ(directory_size(root), 5u + link_size);
  EXPECT_EQ(directory_size(home.root() / "missing"), 0u);
}

}  // namespace
}  // namespace qirvo
