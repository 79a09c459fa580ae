// Settings patches on a realistically sized settings file (about 60 keys,
// both passwords sealed): the round trip of one patch (merge, durable write,
// event) as min/median/max, throughput from one and from four threads, and
// the cost of a read.
//
//   settings_patch_bench            the measurements
//   settings_patch_bench --reads N  seeds the file, then only N reads: run it
//                                   under `strace -f -c -e trace=openat` with
//                                   N = 0 and N = 1000 to count the files a
//                                   read opens
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "settings/app_config_store.h"

using namespace qirvo;
using Clock = std::chrono::steady_clock;

namespace {

bool seed(EventBus& bus) {
  Json seed = Json::object();
  for (int i = 0; i < 56; ++i) seed["group" + std::to_string(i % 8) + ".setting" + std::to_string(i)] = i;
  seed["network.proxy.password"] = "proxy-password";
  seed["backup.webdav.password"] = "webdav-password";
  seed["lyric.fontFamily"] = "Noto Sans CJK SC";
  seed["playback.lastQueue"] = Json::array({"a", "b", "c"});
  if (auto error = patch_app_config(bus, seed)) {
    std::fprintf(stderr, "seed failed: %s\n", error->c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto root = bench::use_private_home();
  EventBus bus;
  if (!seed(bus)) return 1;

  if (argc == 3 && std::strcmp(argv[1], "--reads") == 0) {
    (void)load_app_config();  // the first read builds the snapshot
    const int reads = std::atoi(argv[2]);
    bool sink = false;
    for (int i = 0; i < reads; ++i) sink ^= app_setting(settings::BoolSetting{"network.proxy.enabled", i % 2 == 0});
    std::printf("%d reads done (%d)\n", reads, sink ? 1 : 0);
    std::filesystem::remove_all(root);
    return 0;
  }

  const int patches = 400;
  std::vector<double> round_trips;
  round_trips.reserve(patches);
  auto start = Clock::now();
  for (int i = 0; i < patches; ++i) {
    const auto t0 = Clock::now();
    patch_app_config(bus, Json{{"lyric.fontSize", 20 + i % 10}});
    round_trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(round_trips.begin(), round_trips.end());
  std::printf("settings patches (durable: temp file, fsync, rename, folder fsync)\n");
  std::printf("  round trip: min %.3f ms, median %.3f ms, max %.3f ms\n", round_trips.front(),
              round_trips[round_trips.size() / 2], round_trips.back());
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
  for (int i = 0; i < reads; ++i) (void)app_setting(settings::BoolSetting{"tray.enabled", true});
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  reads (app_setting): %8.0f reads/s\n", reads / seconds);
  std::filesystem::remove_all(root);
}
