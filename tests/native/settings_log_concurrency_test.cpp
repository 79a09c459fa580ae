#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "diagnostics/diagnostics_log.h"
#include "settings/app_config_store.h"
#include "support/temp_home.h"

namespace qirvo {
namespace {

// Several threads patch the settings and append to the log at once, the way
// three windows and the forwarder's request threads do.
TEST(SettingsAndLogConcurrencyTest, NoLostKeysEventsInWriteOrderEveryLineValid) {
  testing::TempHome home;
  EventBus bus;
  // Runs inside the settings lock, so this is the order of the writes.
  std::vector<Json> patches;
  bus.listen("app-config-update", [&](const Json& payload) { patches.push_back(payload["patch"]); });

  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bus] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = "thread." + std::to_string(t);
        EXPECT_EQ(patch_app_config(bus, Json{{key, i}, {"shared", t * 1000 + i}}), std::nullopt);
        EXPECT_EQ(append_log_entry(Json{{"thread", t}, {"round", i}, {"text", std::string(200, 'a' + t)}}),
                  std::nullopt);
        write_native_log("info", "forwarder-request", Json{{"thread", t}, {"round", i}});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Every key holds its last value: no read-merge-write lost another's key.
  Json config = load_app_config();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(config["thread." + std::to_string(t)], kRounds - 1);
  // Replaying the events in the order they arrived gives the file's content.
  ASSERT_EQ(patches.size(), static_cast<size_t>(kThreads * kRounds));
  Json replay = Json::object();
  for (const auto& patch : patches) replay.update(patch);
  EXPECT_EQ(replay, config);

  std::string error;
  auto logs = read_diagnostic_logs(environment_header(), &error);
  ASSERT_TRUE(logs.has_value()) << error;
  std::istringstream lines(logs->content);
  std::string line;
  std::getline(lines, line);  // the header
  std::vector<int> next_round(kThreads, 0);
  int renderer = 0, native = 0;
  while (std::getline(lines, line)) {
    Json entry = Json::parse(line, nullptr, false);
    ASSERT_FALSE(entry.is_discarded()) << line;
    if (entry.contains("text")) {
      int t = entry["thread"];
      EXPECT_EQ(entry["round"], next_round[t]++) << "one thread's lines keep their order";
      ++renderer;
    } else {
      EXPECT_EQ(entry["source"], "native");
      ++native;
    }
  }
  EXPECT_EQ(renderer, kThreads * kRounds);
  EXPECT_EQ(native, kThreads * kRounds);
}

}  // namespace
}  // namespace qirvo
