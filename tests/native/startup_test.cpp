// Start-up pieces that need no display: single instance, the set-up step
// with its tray marks, the tray's menu actions and the close policy's reading
// of the settings.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "assets/asset_table.h"
#include "settings/app_config_store.h"
#include "startup/description.h"
#include "startup/setup.h"
#include "startup/single_instance.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

namespace fs = std::filesystem;

// ---- single instance ---------------------------------------------------------

struct HandOffs {
  // Guards received: the handler appends under it, and the tests wait on cv with a predicate under
  // it, so a hand-off that arrives before the wait begins still counts.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> received;
  // The handler captures this, so a HandOffs must outlive the instance it is given to. The tests
  // declare it before that instance, which makes it the later one to be destroyed.
  SingleInstance::Handler handler() {
    return [this](std::vector<std::string> args, std::string folder) {
      std::lock_guard lock(mutex);
      received.emplace_back(std::move(args), std::move(folder));
      cv.notify_all();
    };
  }
};

// create_directories is subject to the umask, so the mode is then replaced with exactly 0700
// whatever the umask was.
fs::path private_folder(const testing::TempHome& home) {
  fs::path folder = home.root() / "runtime";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheRunningOne) {
  testing::TempHome home;
  const fs::path folder = private_folder(home);
  HandOffs handoffs;
  SingleInstance::Role role;
  // The returned instance must stay alive through the rest of the test, since the second start can
  // only hand off to one that is still listening.
  auto first = SingleInstance::acquire(folder, {}, "/", handoffs.handler(), &role);
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  ASSERT_TRUE(first);

  // Both starts run in this one process and find each other only through the shared folder. This
  // one passes a handler that fails the test, because a start that hands off must not serve.
  auto second = SingleInstance::acquire(
      folder, {"/music/a.mp3", "--x", "歌"}, "/home/someone",
      [](auto, auto) { FAIL() << "the second start never serves"; }, &role);
  EXPECT_EQ(role, SingleInstance::Role::HandedOff);
  EXPECT_EQ(second, nullptr);
  std::unique_lock lock(handoffs.mutex);
  // HandedOff does not show that the handler has already run, hence the wait of up to five
  // seconds. The lock stays held afterwards, so received can be read without racing the handler.
  ASSERT_TRUE(handoffs.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !handoffs.received.empty(); }));
  EXPECT_EQ(handoffs.received[0].first, (std::vector<std::string>{"/music/a.mp3", "--x", "歌"}));
  EXPECT_EQ(handoffs.received[0].second, "/home/someone");
}

TEST(SingleInstance, ASlowClientHoldsNeitherARealSecondStartNorTheListener) {
  testing::TempHome home;
  const fs::path folder = private_folder(home);
  HandOffs handoffs;
  SingleInstance::Role role;
  auto first = SingleInstance::acquire(folder, {}, "/", handoffs.handler(), &role);
  ASSERT_EQ(role, SingleInstance::Role::Primary);

  // A local client that writes one byte now and then and never a whole line.
  int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; addr was zeroed, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, (folder / "instance.sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop{false};
  // Ends when stop is set or when a send fails. MSG_NOSIGNAL makes a write to a closed connection
  // return an error instead of raising SIGPIPE, which would kill the whole test program.
  std::thread trickle([&] {
    while (!stop && ::send(slow, "{", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });

  // Runs while the slow connection is still open and sending, so a listener that served one client
  // to its end before the next would keep this start waiting.
  auto second = SingleInstance::acquire(folder, {"b.mp3"}, "/w", nullptr, &role);
  EXPECT_EQ(role, SingleInstance::Role::HandedOff);
  {
    std::unique_lock lock(handoffs.mutex);
    ASSERT_TRUE(handoffs.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !handoffs.received.empty(); }));
    EXPECT_EQ(handoffs.received[0].first, std::vector<std::string>{"b.mp3"});
  }
  // Its whole hand-off has one deadline, however often bytes arrive.
  timeval wait{10, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  // A result of 0 means end of stream, while the ten-second receive timeout would give -1. A
  // deadline renewed by each byte would never expire with bytes 150 ms apart, and the check would
  // fail.
  EXPECT_EQ(::recv(slow, &byte, 1, 0), 0);  // closed by the listener, not left to time out here
  stop = true;
  // Joined before the socket is closed, so the thread cannot send on a descriptor number that has
  // been closed and perhaps reused.
  trickle.join();
  ::close(slow);
}

TEST(SingleInstance, AfterReleaseTheNextStartRunsOnItsOwn) {
  // A restart releases before it starts its successor, which must not hand
  // off to the dying instance.
  testing::TempHome home;
  const fs::path folder = private_folder(home);
  SingleInstance::Role role;
  auto first = SingleInstance::acquire(folder, {}, "/", nullptr, &role);
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  // first is still in scope when the successor starts, so release() itself, not the destructor,
  // has to give up the place.
  first->release();
  auto successor = SingleInstance::acquire(folder, {}, "/", nullptr, &role);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
  EXPECT_TRUE(successor);
}

TEST(SingleInstance, LeftoverSocketOfAnEndedInstanceIsReplaced) {
  testing::TempHome home;
  const fs::path folder = private_folder(home);
  // A plain file under the socket's name stands for the leftover: nothing can answer there, and
  // the start must still become primary. The temporary stream closes at the end of this statement,
  // so the file is complete before acquire looks.
  std::ofstream(folder / "instance.sock") << "stale";
  SingleInstance::Role role;
  auto instance = SingleInstance::acquire(folder, {}, "/", nullptr, &role);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
}

TEST(SingleInstanceFolder, RuntimeFolderOrPrivateFallbackAndNothingOpenToOthers) {
  testing::TempHome home;
  const fs::path runtime = private_folder(home);
  home.set_env("XDG_RUNTIME_DIR", runtime.string());
  const fs::path folder = single_instance_folder();
  EXPECT_EQ(folder, runtime / "com.qirvo.player");
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                  fs::perm_options::replace);
  // The folder now exists with mode 0777. It must be refused with an exception, not quietly
  // tightened and used.
  EXPECT_THROW(single_instance_folder(), std::runtime_error);

  home.set_env("XDG_RUNTIME_DIR", std::nullopt);
  home.set_env("TMPDIR", (home.root() / "tmp").string());
  fs::create_directories(home.root() / "tmp");
  // Only the parent is compared, which leaves the name of the fallback folder open.
  EXPECT_EQ(single_instance_folder().parent_path(), home.root() / "tmp");
}

// ---- set-up step, tray ------------------------------------------------------

// A tray that records what the set-up step and the listener do to it.
struct RecordingTray : TrayIcon {
  // Holds the last mark per item id. The backend puts the initial marks here too, so a test reads
  // both the built state and later changes from one map.
  std::map<std::string, bool> marks;
  bool shown = true;
  // Changing shown does not call this listener. A test that plays a host coming or going sets
  // shown first and then calls the listener itself.
  std::function<void(bool)> hosted_listener;
  void set_checked(const std::string& id, bool checked) override { marks[id] = checked; }
  bool hosted() const override { return shown; }
  void on_hosted_change(std::function<void(bool)> listener) override { hosted_listener = std::move(listener); }
};

struct RecordingTrayBackend : TrayBackend {
  // Makes build throw before it records anything, so spec and tray keep their initial values.
  bool fail = false;
  TraySpec spec;
  std::shared_ptr<RecordingTray> tray;
  std::function<void(const std::string&)> on_menu;
  std::shared_ptr<TrayIcon> build(const TraySpec& s, std::function<void(const std::string&)> menu,
                                  std::function<void(const TrayIconEvent&)>) override {
    if (fail) throw std::runtime_error("no menu today");
    spec = s;
    on_menu = std::move(menu);
    tray = std::make_shared<RecordingTray>();
    // Only checkable items get an entry, taken from the spec, as a real tray would show them
    // before any set_checked call.
    for (const auto& item : s.items)
      if (item.checkable) tray->marks[item.id] = item.checked;
    return tray;
  }
};

ApplicationDescription description() {
  // Static, so the table outlives every description built from it, whatever the description still
  // refers to.
  static const EmbeddedAssetTable empty({});
  return build_application_description(empty);
}

// Expects one JSON value per line. A log that does not exist gives an empty list, so callers check
// for that before they index.
std::vector<Json> log_lines(const testing::TempHome& home) {
  std::vector<Json> lines;
  std::ifstream in(home.app_dir() / "logs" / "playback.log");
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

TEST(SetupApp, LogsTheStartBuildsTheTrayFromTheSettingsAndSyncsTheLyricWindow) {
  testing::TempHome home;
  testing::TestApp app;
  // Written before setup_app runs, so the tray has to pick the values up from the stored settings.
  // The lock value is a text on purpose, to show that it is not taken for true.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"lyric.enableDesktopLyric", true}, {"lyric.lockLyric", "yes"}}));
  RecordingTrayBackend backend;
  std::vector<std::tuple<bool, bool, bool>> syncs;
  SetupHooks hooks;
  // Records the arguments and then reports a failure; setup_app is still expected to return no
  // error.
  hooks.sync_lyric_window = [&](AppHandle&, bool enabled, bool on_top, bool locked) -> std::optional<std::string> {
    syncs.emplace_back(enabled, on_top, locked);
    return "window gone";  // a failure is only a warning
  };
  ASSERT_EQ(setup_app(app, description(), backend, hooks), std::nullopt);

  auto lines = log_lines(home);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["event"], "app-start");
  EXPECT_EQ(lines[0]["level"], "info");
  // The whole object is compared, so an added field fails here as well as a changed one.
  EXPECT_EQ(lines[0]["fields"],
            (Json{{"arch", "x86_64"}, {"networkProxyEnabled", false}, {"os", "linux"}, {"version", app_version()}}));

  // Asserted rather than expected, because the loop below indexes the items and must not run past
  // a shorter list.
  ASSERT_EQ(backend.spec.items.size(), 4u);
  EXPECT_EQ(backend.spec.id, "main-tray");
  EXPECT_EQ(backend.spec.tooltip, "QirvoPlayer");
  EXPECT_FALSE(backend.spec.menu_on_left_click);
  const std::vector<std::pair<std::string, std::string>> items = {{"tray-show", "显示主窗口"},
                                                                  {"tray-desktop-lyric", "桌面歌词"},
                                                                  {"tray-lock-lyric", "锁定桌面歌词"},
                                                                  {"tray-exit", "退出"}};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(backend.spec.items[i].id, items[i].first);
    EXPECT_EQ(backend.spec.items[i].text, items[i].second);
  }
  EXPECT_TRUE(backend.tray->marks["tray-desktop-lyric"]);
  EXPECT_FALSE(backend.tray->marks["tray-lock-lyric"]) << "a text value shows no mark";
  // Exactly one sync is expected: enabled is true from the patch, on-top is true although the
  // patch does not name it, and locked is false because "yes" is not a boolean.
  EXPECT_EQ(syncs, (std::vector<std::tuple<bool, bool, bool>>{{true, true, false}}));
}

TEST(SetupApp, MarksFollowSettingsChangesOfEveryOrigin) {
  testing::TempHome home;
  testing::TestApp app;
  RecordingTrayBackend backend;
  ASSERT_EQ(setup_app(app, description(), backend, {}), std::nullopt);
  // A reference into the tray's own map, so each later check sees the current marks without
  // fetching them again.
  auto& marks = backend.tray->marks;
  EXPECT_FALSE(marks["tray-desktop-lyric"]);
  EXPECT_FALSE(marks["tray-lock-lyric"]);

  // The tray's own item: a text value counts as false, so true is written.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"lyric.lockLyric", "on"}}));
  // The tray follows settings through queued UI jobs, so the queue is run after each change and
  // before the marks are read.
  app.run_ui_jobs();
  backend.on_menu("tray-lock-lyric");
  app.run_ui_jobs();
  EXPECT_EQ(load_app_config()["lyric.lockLyric"], true);
  EXPECT_TRUE(marks["tray-lock-lyric"]);
  // The stored value is now the boolean true, so the same item writes false this time.
  backend.on_menu("tray-lock-lyric");
  app.run_ui_jobs();
  EXPECT_EQ(load_app_config()["lyric.lockLyric"], false);
  EXPECT_FALSE(marks["tray-lock-lyric"]);

  // A change from elsewhere moves the mark; other types and a reset do not.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"lyric.enableDesktopLyric", true}}));
  app.run_ui_jobs();
  EXPECT_TRUE(marks["tray-desktop-lyric"]);
  // The number 0 is not a boolean, so the mark must keep the true it got from the step before.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"lyric.enableDesktopLyric", 0}}));
  app.run_ui_jobs();
  EXPECT_TRUE(marks["tray-desktop-lyric"]);
  reset_app_config(app.events());
  app.run_ui_jobs();
  EXPECT_TRUE(marks["tray-desktop-lyric"]);

  backend.on_menu("tray-exit");
  // Checked without running UI jobs first, so the exit has to be requested within the menu
  // callback itself.
  EXPECT_EQ(app.exit_code(), 0);
}

TEST(SetupApp, ATrayThatCannotBeBuiltFailsTheStep) {
  testing::TempHome home;
  testing::TestApp app;
  RecordingTrayBackend backend;
  backend.fail = true;
  // The backend's exception must not escape: setup_app returns it as an error whose text still
  // holds the original reason.
  auto error = setup_app(app, description(), backend, {});
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("no menu today"), std::string::npos);
}

TEST(SyncTrayChecks, ReadsOnlyBooleanMembersOfThePatch) {
  struct Case {
    Json payload;
    std::map<std::string, bool> expected;
  };
  const Case cases[] = {
      {Json{{"patch", {{"lyric.enableDesktopLyric", true}}}, {"source", "ovane"}}, {{"tray-desktop-lyric", true}}},
      {Json{{"patch", {{"lyric.lockLyric", false}, {"other", true}}}}, {{"tray-lock-lyric", false}}},
      {Json{{"patch", {{"lyric.lockLyric", "true"}}}}, {}},
      {Json{{"patch", Json::object()}}, {}},
      {Json{{"source", "ovane"}}, {}},
      {Json("not an object"), {}},
      {Json{{"patch", {1, 2}}}, {}},
  };
  for (const auto& c : cases) {
    // A fresh tray per case starts with no marks, so comparing the whole map also shows that
    // nothing else was set. An unmarked item is absent, while {"lyric.lockLyric": false} leaves an
    // entry holding false.
    RecordingTray tray;
    sync_tray_checks(tray, c.payload);
    EXPECT_EQ(tray.marks, c.expected) << c.payload.dump();
  }
}

// A text comes back unchanged, so "Exit_App" keeps its capitals and does not equal "exit_app". A
// number, a null value or an array gives "minimize".
TEST(ClosePolicy, OnlyTheExactTextExitApp) {
  EXPECT_EQ(close_behavior(Json{{"normal.closeBehavior", "exit_app"}}), "exit_app");
  EXPECT_EQ(close_behavior(Json{{"normal.closeBehavior", "Exit_App"}}), "Exit_App");
  EXPECT_EQ(close_behavior(Json{{"normal.closeBehavior", 1}}), "minimize");
  EXPECT_EQ(close_behavior(Json()), "minimize");
  EXPECT_EQ(close_behavior(Json::array()), "minimize");
}

TEST(ClosePolicy, TheMainWindowHidesToAShownTrayAndIsMinimisedWithoutOne) {
  testing::TempHome home;
  testing::TestApp app;
  RecordingTrayBackend backend;
  ASSERT_EQ(setup_app(app, description(), backend, {}), std::nullopt);
  auto& main = app.test_window("main");
  const WindowEvent close{WindowEventKind::CloseRequested};
  struct Case {
    bool tray_shown;
    std::vector<std::string> calls;
  };
  // No host answered yet, a host that answered, and one that went away again.
  for (const auto& c : {Case{false, {"minimize"}}, Case{true, {"hide", "skip_taskbar"}}, Case{false, {"minimize"}}}) {
    // The same tray changes its answer between closes, so the third case fails if the first or
    // second answer was remembered instead of asked for again.
    backend.tray->shown = c.tray_shown;
    main.clear_calls();
    EXPECT_TRUE(handle_window_event(app, main, close, {})) << "the close is prevented";
    EXPECT_EQ(main.calls(), c.calls) << "tray shown: " << c.tray_shown;
    EXPECT_EQ(app.exit_code(), std::nullopt);
  }
  // The host goes away while the window is hidden to the tray: it comes back
  // minimised, on the taskbar; a shown window, or one in mini mode, stays as it is.
  backend.tray->shown = true;
  // Brings the main window into the hidden state through the real close path, which the checks
  // below start from.
  ASSERT_TRUE(handle_window_event(app, main, close, {}));
  ASSERT_FALSE(main.visible);
  auto& mini = app.test_window("minimode");
  mini.visible = true;
  backend.tray->shown = false;
  backend.tray->hosted_listener(false);
  // The listener reports the host gone, but with the mini window visible the main one must stay
  // hidden. The same report is repeated below once the mini window is hidden.
  EXPECT_FALSE(main.visible) << "mini mode stands in for the main window";
  mini.visible = false;
  main.clear_calls();
  backend.tray->hosted_listener(false);
  // The order is part of the check. show_in_taskbar undoes the skip_taskbar of the earlier close,
  // and minimize comes before show.
  EXPECT_EQ(main.calls(), (std::vector<std::string>{"show_in_taskbar", "minimize", "show"}));
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.minimized);
  main.clear_calls();
  // The main window is visible by now, so a repeated report must make no calls on it.
  backend.tray->hosted_listener(false);
  EXPECT_EQ(main.calls(), std::vector<std::string>{});

  // "exit_app" ends the program whether or not a tray shows; the window goes
  // out of sight at once while its page writes what its stores still hold.
  ASSERT_FALSE(patch_app_config(app.events(), Json{{"normal.closeBehavior", "exit_app"}}));
  main.visible = true;
  // No UI jobs have run since the patch, so the close must read the new setting directly. The tray
  // still counts as not shown, a state in which the default behaviour would only minimise.
  EXPECT_TRUE(handle_window_event(app, main, close, {}));
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace qirvo
