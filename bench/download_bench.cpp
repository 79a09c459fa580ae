// `download_file` over loopback against the curl command line (`curl -o`) on
// the same server, in paired rounds: one 512 MiB file, then ten 64 MiB files
// at once. Reports wall time, the CPU time of the download and the progress
// events each task sent per second.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/download.h"
#include "commands/managed_states.h"
#include "forwarder_relay_bench_support.h"
#include "settings/app_config_store.h"

namespace {

namespace fs = std::filesystem;

// Measures the command's own code in this process and curl as child processes, both fetching the
// same URLs from a server that also lives in this process. main first prepares the private home,
// the application state, the download folder and the event listener, then calls compare once per
// workload. In each round compare runs curl_round, clears the event counter, runs command_round
// and deletes the files of both, so the samples at one index of its vectors belong to the same
// round.
struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;  // of the downloading thread(s) or child process(es)
};

// User plus system time in milliseconds: 1 s with 250000 us and 0 s with 500000 us give 1000 + 750
// = 1750.
double cpu_ms(const rusage& r) {
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Runs `count` curl processes at once, each writing one URL to one file.
Run curl_round(const std::vector<std::string>& urls, const std::vector<fs::path>& outs) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto t = bench::Clock::now();
  std::vector<pid_t> children;
  for (size_t i = 0; i < urls.size(); ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      // execlp returns only if curl could not be started. The child then leaves through _exit,
      // which skips the exit handlers and stdio buffers it inherited from the parent.
      execlp("curl", "curl", "-s", "--noproxy", "*", "-o", outs[i].c_str(), urls[i].c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  Run run{bench::ms_since(t), 0};
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so this reading must
  // follow the waitpid loop. Subtracting the earlier one takes out previous rounds.
  getrusage(RUSAGE_CHILDREN, &after);
  run.cpu_ms = cpu_ms(after) - cpu_ms(before);
  return run;
}

Run command_round(const qirvo::CommandTable& table, qirvo::AppHandle& app, const std::vector<std::string>& urls,
                  const std::vector<fs::path>& outs) {
  std::mutex mutex;
  double cpu = 0;
  const auto t = bench::Clock::now();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < urls.size(); ++i) {
    // The index is copied because the loop moves on while the thread starts; the captures by
    // reference hold because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      rusage before{}, after{};
      // RUSAGE_THREAD counts the calling thread alone, which keeps the server's threads, running
      // in the same process, out of the download's CPU time.
      getrusage(RUSAGE_THREAD, &before);
      qirvo::Responder responder([](bool ok, std::string text) {
        if (!ok) std::fprintf(stderr, "download failed: %s\n", text.c_str());
      });
      qirvo::CallContext ctx{
          app, nullptr, "main",
          qirvo::Args("download_file",
                      qirvo::Json{{"taskId", "b" + std::to_string(i)}, {"url", urls[i]}, {"path", outs[i].string()}}),
          responder};
      // Calls the command's body directly on this thread, without the dispatcher. The command must
      // already be registered in the table, as the lookup is dereferenced unchecked.
      responder(table.find("download_file")->body(ctx));
      getrusage(RUSAGE_THREAD, &after);
      std::lock_guard lock(mutex);
      cpu += cpu_ms(after) - cpu_ms(before);
    });
  }
  for (auto& th : threads) th.join();
  return {bench::ms_since(t), cpu};
}

void report(const char* name, std::vector<double> values, const char* unit) {
  std::sort(values.begin(), values.end());
  std::printf("  %-34s min %9.2f  median %9.2f  max %9.2f %s\n", name, values.front(), bench::median(values),
              values.back(), unit);
}

void compare(const char* title, const qirvo::CommandTable& table, qirvo::AppHandle& app, bench::BodyServer& server,
             const fs::path& folder, size_t count, unsigned long long size, int rounds, std::atomic<long>& events) {
  std::vector<std::string> urls;
  std::vector<fs::path> ours, theirs;
  for (size_t i = 0; i < count; ++i) {
    urls.push_back(server.url("/size/" + std::to_string(size)));
    ours.push_back(folder / ("ours" + std::to_string(i) + ".downloading"));
    theirs.push_back(folder / ("curl" + std::to_string(i)));
  }
  std::vector<double> ratio, wall_ours, wall_curl, cpu_ours, cpu_curl, rate;
  for (int r = 0; r < rounds; ++r) {
    Run c = curl_round(urls, theirs);
    // Cleared right before our side runs, so the count read below belongs to this round alone.
    events = 0;
    Run o = command_round(table, app, urls, ours);
    wall_curl.push_back(c.wall_ms);
    wall_ours.push_back(o.wall_ms);
    cpu_curl.push_back(c.cpu_ms);
    cpu_ours.push_back(o.cpu_ms);
    ratio.push_back(c.wall_ms / o.wall_ms);  // speed relative to curl: above 1 is faster
    // Events per task and second: 400 events from 10 tasks in 2000 ms give 400 / 10 / 2 = 20.
    rate.push_back(static_cast<double>(events.load()) / static_cast<double>(count) / (o.wall_ms / 1e3));
    // Removed after each round so that the next one creates its files anew instead of overwriting
    // full ones.
    for (size_t i = 0; i < count; ++i) {
      fs::remove(ours[i]);
      fs::remove(theirs[i]);
    }
  }
  std::printf("%s (%d paired rounds)\n", title, rounds);
  report("download_file wall", wall_ours, "ms");
  report("curl -o wall", wall_curl, "ms");
  report("speed ratio (curl time / ours)", ratio, "x");
  report("download_file CPU", cpu_ours, "ms");
  report("curl -o CPU", cpu_curl, "ms");
  report("progress events per task per s", rate, "/s");
}

}  // namespace

int main() {
  // Comes first because it redirects HOME and the XDG folders, and the settings are patched
  // further down.
  auto home = bench::private_home();
  const fs::path folder = home / "downloads";
  fs::create_directories(folder);
  bench::BenchApp app;
  app.states().manage<qirvo::DownloadCancelState>();
  qirvo::patch_app_config(app.events(), qirvo::Json{{"download.path", folder.string()}});
  std::atomic<long> events{0};
  app.events().listen("ovane-download-progress", [&](const qirvo::Json&) { events.fetch_add(1); });
  qirvo::CommandTable table;
  qirvo::register_download_commands(table);
  bench::BodyServer server;

  compare("one 512 MiB download", table, app, server, folder, 1, 512ull << 20, 5, events);
  compare("ten 64 MiB downloads at once", table, app, server, folder, 10, 64ull << 20, 5, events);
  fs::remove_all(home);
  return 0;
}
