// The host's command table against the one command list the pages are typed
// from: every registered body is listed as built with the same run kind, every
// built entry has a body, and every guarded body answers its listed guard text
// to another window.
#include <gtest/gtest.h>

#include <set>

#include "commands/all_commands.h"
#include "commands/command_list.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

using testing::TestApp;

TEST(CommandListTest, TheHostRegistersExactlyTheBuiltEntries) {
  CommandTable table;
  ASSERT_NO_THROW(register_all_commands(table));
  EXPECT_TRUE(command_list_mismatches(table).empty());
  std::set<std::string> names;
  for (const auto& c : command_list()) EXPECT_TRUE(names.insert(c.name).second) << "listed twice: " << c.name;
}

TEST(CommandListTest, MismatchesAreNamed) {
  CommandTable table;
  register_all_commands(table);
  auto body = [](CallContext&) { return Reply::null(); };
  table.add("not_listed_anywhere", Runs::Ui, body);
  table.add("log_entry", Runs::Ui, body);       // listed as "pool"
  table.add("netease_session", Runs::TaskPool, body);  // listed as planned
  CommandTable empty;
  auto problems = command_list_mismatches(table);
  auto has = [&](const std::string& text) {
    for (const auto& p : problems)
      if (p.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("not_listed_anywhere: registered but not in the command list"));
  EXPECT_TRUE(has("log_entry: runs ui, the list says pool"));
  EXPECT_TRUE(has("netease_session: registered but listed as planned"));
  EXPECT_EQ(problems.size(), 3u);
  auto missing = command_list_mismatches(empty);
  EXPECT_NE(std::find(missing.begin(), missing.end(), "fs_read_file: listed as built but has no body"), missing.end());
}

TEST(CommandListTest, EveryBuiltGuardedBodyRefusesOtherWindowsWithItsListedText) {
  TestApp app;
  CommandTable table;
  register_all_commands(table);
  int guarded = 0;
  for (const auto& c : command_list()) {
    if (!c.built || !c.guard) continue;
    ++guarded;
    for (const char* label : {"lyric", "minimode"}) {
      auto answer = app.dispatch(table, c.name, c.guard_probe.dump(), label);
      EXPECT_FALSE(answer.ok) << c.name << " from " << label;
      EXPECT_EQ(answer.text, *c.guard) << c.name << " from " << label;
    }
  }
  EXPECT_GT(guarded, 0);
}

}  // namespace
}  // namespace qirvo
