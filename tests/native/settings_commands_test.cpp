/*
 * Drives the app_config commands through a command table under different window labels. Each test
 * gets its own temporary home, test app and table, and the fixture's listener collects the
 * app-config-update payloads, so a call can be judged by its reply, by what a later sync returns
 * and by what was announced.
 */
#include <gtest/gtest.h>

#include "commands/app_config.h"
#include "support/temp_home.h"
#include "support/test_app.h"

namespace qirvo {
namespace {

class AppConfigCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_app_config_commands(table);
    app.events().listen("app-config-update", [this](const Json& p) { events.push_back(p); });
  }
  // Declared before the app, so it is built first and destroyed last: the app never runs without
  // the temporary home.
  testing::TempHome home;
  testing::TestApp app;
  CommandTable table;
  std::vector<Json> events;
};

// The read answers from the snapshot on the UI thread; writes go to the
// file-work queue, so a durable write never holds the UI thread.
TEST_F(AppConfigCommandsTest, ReadsOnTheUiThreadAndWritesOnTheFileQueue) {
  const std::pair<const char*, Runs> expected[] = {
      {"app_config_sync", Runs::Ui}, {"app_config_set", Runs::Serial}, {"app_config_reset", Runs::Serial}};
  for (const auto& [name, runs] : expected) {
    const CommandSpec* spec = table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs, runs) << name;
  }
}

TEST_F(AppConfigCommandsTest, SyncSetResetRoundTripFromAnyWindow) {
  Reply empty = app.call(table, "app_config_sync", "main");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "null");

  Reply set = app.call(table, "app_config_set", "lyric", Json{{"config", {{"lyric.fontSize", 32}}}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.text, "null");
  // Set under one label and read under another: the settings are shared, not kept per window.
  EXPECT_EQ(app.call(table, "app_config_sync", "minimode").text, R"({"lyric.fontSize":32})");

  Reply reset = app.call(table, "app_config_reset", "main");
  EXPECT_TRUE(reset.ok);
  EXPECT_EQ(app.call(table, "app_config_sync", "main").text, "null");

  // Only the set and the reset announce; the three syncs add no event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"patch":{"lyric.fontSize":32},"source":"ovane"})");
  EXPECT_EQ(events[1].dump(), R"({"patch":{},"source":"ovane"})");
}

TEST_F(AppConfigCommandsTest, SetRefusesMissingAndNonObjectConfig) {
  app.call(table, "app_config_set", "main", Json{{"config", {{"a", 1}}}});
  events.clear();
  // Two kinds of refusal: a missing config argument throws, while one of the wrong type comes back
  // as a reply that is not ok.
  EXPECT_THROW(app.call(table, "app_config_set", "main", Json::object()), ArgumentError);
  for (const char* config : {"null", "[]", "\"x\""}) {
    Reply reply = app.call(table, "app_config_set", "main", Json{{"config", Json::parse(config)}});
    EXPECT_FALSE(reply.ok) << config;
  }
  EXPECT_EQ(app.call(table, "app_config_sync", "main").text, R"({"a":1})");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace qirvo
