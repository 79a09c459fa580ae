// Appends per second to the diagnostics log, rotation included: typical
// forwarder entries (~250 bytes) and renderer entries, from one thread and
// from several at once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_home.h"
#include "diagnostics/diagnostics_log.h"

using namespace qirvo;
using Clock = std::chrono::steady_clock;

namespace {

// The messages value pairs a text with an object holding index and title. The title mixes Chinese
// and Latin characters, so an entry has more UTF-8 bytes than characters.
Json renderer_entry(int i) {
  return Json{{"source", "renderer"},
              {"level", "info"},
              {"timestamp", "2026-12-17T00:00:00.000Z"},
              {"messages", {"[player] track changed", {{"index", i}, {"title", "一首歌 - Some Artist"}}}}};
}

// Returns appends per second over all threads together. The clock covers starting and joining the
// threads as well as the appends.
double run(int threads, int per_thread, bool native) {
  auto start = Clock::now();
  std::vector<std::thread> pool;
  // The thread number is not used in the entries, so with four threads the same ids are written
  // four times.
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) {
        if (native)
          write_native_log(
              "info", "forwarder-request",
              Json{
                  {"url", "http://127.0.0.1:41234/stream?id=" + std::to_string(i)}, {"status", 206}, {"bytes", 65536}});
        else append_log_entry(renderer_entry(i));
      }
    });
  for (auto& th : pool) th.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return threads * per_thread / seconds;
}

}  // namespace

int main() {
  // Runs before log_dir() is asked and before the first append; the folder it returns is deleted
  // at the end.
  auto root = bench::use_private_home();
  const int total = 60000;  // ~15 MB of lines: the 1 MiB file rotates many times
  auto dir = *log_dir();
  std::printf("log appends with rotation (%d entries per run)\n", total);
  std::printf("  native entries, 1 thread:   %10.0f appends/s\n", run(1, total, true));
  std::printf("  renderer entries, 1 thread: %10.0f appends/s\n", run(1, total, false));
  // 60000 / 4 gives 15000 entries per thread, so this run writes as many entries as the
  // single-thread ones.
  std::printf("  native entries, 4 threads:  %10.0f appends/s\n", run(4, total / 4, true));
  std::uintmax_t kept = 0;
  for (unsigned i = 0; i < 3; ++i) {
    // With an error code, file_size reports a missing file instead of throwing, and that file is
    // left out of the sum.
    std::error_code ec;
    auto size = std::filesystem::file_size(log_file_path(dir, i), ec);
    if (!ec) kept += size;
  }
  std::printf("  bytes kept in the three files: %ju (bound 3 MiB)\n", kept);
  std::filesystem::remove_all(root);
}
