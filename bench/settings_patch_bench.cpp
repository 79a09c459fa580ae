// Settings patches per second on a realistically sized settings file (about
// 60 keys, both passwords sealed), and the cost of a plain read.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "settings/app_config_store.h"

using namespace qirvo;
using Clock = std::chrono::steady_clock;

int main() {
  auto root = bench::use_private_home();
  EventBus bus;
  Json seed = Json::object();
  for (int i = 0; i < 56; ++i) seed["group" + std::to_string(i % 8) + ".setting" + std::to_string(i)] = i;
  seed["network.proxy.password"] = "proxy-password";
  seed["backup.webdav.password"] = "webdav-password";
  seed["lyric.fontFamily"] = "Noto Sans CJK SC";
  seed["playback.lastQueue"] = Json::array({"a", "b", "c"});
  if (auto error = patch_app_config(bus, seed)) {
    std::fprintf(stderr, "seed failed: %s\n", error->c_str());
    return 1;
  }

  const int patches = 400;
  auto start = Clock::now();
  for (int i = 0; i < patches; ++i) patch_app_config(bus, Json{{"lyric.fontSize", 20 + i % 10}});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("settings patches (durable: temp file, fsync, rename, folder fsync)\n");
  std::printf("  1 thread:  %8.0f patches/s (%.2f ms each)\n", patches / seconds, 1000 * seconds / patches);

  start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bus, t] {
      for (int i = 0; i < patches / 4; ++i) patch_app_config(bus, Json{{"thread" + std::to_string(t), i}});
    });
  for (auto& th : threads) th.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  4 threads: %8.0f patches/s (serialised by the settings lock)\n", patches / seconds);

  const int reads = 5000;
  start = Clock::now();
  for (int i = 0; i < reads; ++i) (void)get_config_bool("tray.enabled", true);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  reads (load_app_config, secrets opened): %8.0f reads/s\n", reads / seconds);
  std::filesystem::remove_all(root);
}
