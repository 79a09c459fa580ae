// The main-window guard: exactly the label "main" passes; every other caller
// gets the command's guard text, and the body does nothing else.
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::TestApp;

// The text is spelled out in the table instead of taken from guard_text, so a change to one of
// those constants makes the test fail.
struct Guarded {
  const char* command;
  Runs runs;
  const char* text;
};

// The seven guarded commands with the texts their pages show.
const Guarded kGuarded[] = {
    {"desktop_media_update", Runs::Ui, "仅主窗口可以更新系统播放状态"},
    {"get_diagnostic_logs", Runs::TaskPool, "仅主窗口可以管理诊断日志"},
    {"clear_diagnostic_logs", Runs::TaskPool, "仅主窗口可以管理诊断日志"},
    {"check_app_update", Runs::Task, "仅主窗口可管理应用更新"},
    {"download_app_update", Runs::TaskPool, "仅主窗口可管理应用更新"},
    {"install_app_update", Runs::TaskPool, "仅主窗口可管理应用更新"},
    {"radio_request", Runs::Task, "电台网络命令仅供主窗口使用"},
};

// Picks the constant that the handler uses, to be compared with the literal in the table.
// Unmatched names fall through to the radio text, so a new command with another text needs its own
// branch here.
const char* guard_for(const std::string& command) {
  if (command == "desktop_media_update") return guard_text::kMediaState;
  if (command.find("diagnostic") != std::string::npos) return guard_text::kDiagnostics;
  if (command.find("app_update") != std::string::npos) return guard_text::kAppUpdate;
  return guard_text::kRadio;
}

TEST(GuardTest, OnlyTheMainWindowPassesAndOthersGetTheGuardText) {
  TestApp app;
  CommandTable table;
  // Atomic because the handlers are registered under different Runs kinds and may not all run on
  // the test's thread.
  std::atomic<int> work{0};
  for (const auto& g : kGuarded) {
    table.add(g.command, g.runs, [&work, text = guard_for(g.command)](CallContext& ctx) {
      if (auto refused = require_main_window(ctx, text)) return *refused;
      ++work;
      return Reply::null();
    });
  }
  for (const auto& g : kGuarded) {
    EXPECT_TRUE(app.dispatch(table, g.command, "{}", "main").ok) << g.command;
    // "Main" and "main " are near misses: the label is compared with case and without trimming,
    // and an empty label is refused too.
    for (const char* label : {"lyric", "minimode", "netease-login", "Main", "main ", ""}) {
      auto a = app.dispatch(table, g.command, "{}", label);
      EXPECT_FALSE(a.ok) << g.command << " from '" << label << "'";
      EXPECT_EQ(a.text, g.text) << g.command << " from '" << label << "'";
    }
  }
  // One accepted call for each of the seven rows. The 7 x 6 = 42 refused calls must not have
  // reached the increment.
  EXPECT_EQ(work, 7);
}

TEST(GuardTest, ArgumentsAreCheckedBeforeTheGuard) {
  TestApp app;
  CommandTable table;
  // The arguments are read before the guard is asked. From "lyric", a timeoutMs of 1.5 therefore
  // answers with the argument error, and 1500 gets as far as the guard text.
  table.add("radio_request", Runs::Task, [](CallContext& ctx) {
    ctx.args.text("url");
    ctx.args.u64("timeoutMs");
    if (auto refused = require_main_window(ctx, guard_text::kRadio)) return *refused;
    return Reply::null();
  });
  auto fraction = app.dispatch(table, "radio_request", R"({"url": "https://a", "timeoutMs": 1.5})", "lyric");
  EXPECT_NE(fraction.text.find("invalid args `timeoutMs`"), std::string::npos) << fraction.text;
  auto valid = app.dispatch(table, "radio_request", R"({"url": "https://a", "timeoutMs": 1500})", "lyric");
  EXPECT_EQ(valid.text, "电台网络命令仅供主窗口使用");
}

}  // namespace
}  // namespace qirvo
