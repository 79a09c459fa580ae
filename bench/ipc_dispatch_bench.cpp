// Native half of the command round trip: a page's call handed to
// dispatch_command on the UI thread, the body run where its kind says, and
// the answer's JSON text back on the UI thread. 1,000 sequential calls and
// 1,000 sent at once, for a trivial command of each kind.
#include <cstdio>

#include "bench_app.h"
#include "commands/all_commands.h"

using namespace qirvo;
using namespace qirvo::bench;

int main() {
  BenchApp app;
  CommandTable table;
  register_all_commands(table);
  table.add("bench_ui", Runs::Ui, [](CallContext&) { return Reply::null(); });
  table.add("bench_task", Runs::Task, [](CallContext&) { return Reply::null(); });
  table.add("bench_pool", Runs::TaskPool, [](CallContext&) { return Reply::null(); });

  struct Target {
    const char* label;
    const char* command;
    const char* args;
  } targets[] = {
      {"UI (no-op)", "bench_ui", "{}"},
      {"UI global_context_get", "global_context_get", "{}"},
      {"serial fs_is_file", "fs_is_file", R"({"path": "/tmp"})"},
      {"task (no-op)", "bench_task", "{}"},
      {"task+pool (no-op)", "bench_pool", "{}"},
  };
  constexpr int kCalls = 1000;

  std::printf("%-24s %12s %10s %10s %12s %12s %12s\n", "command", "seq p50 ms", "p99 ms", "max ms", "conc p50 ms",
              "p99 ms", "all done ms");
  for (const auto& t : targets) {
    for (int i = 0; i < 100; ++i) round_trip(app, table, t.command, t.args);  // warm up
    std::vector<double> seq;
    for (int i = 0; i < kCalls; ++i) seq.push_back(ms(round_trip(app, table, t.command, t.args)));

    std::vector<double> conc(kCalls);
    std::promise<void> all;
    std::atomic<int> left{kCalls};
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      send(app, table, t.command, t.args, [&, i, sent = Clock::now()](bool, size_t) {
        conc[i] = ms(Clock::now() - sent);
        if (--left == 0) all.set_value();
      });
    }
    all.get_future().wait();
    double total = ms(Clock::now() - start);
    Stats s = stats(seq), c = stats(conc);
    std::printf("%-24s %12.4f %10.4f %10.4f %12.4f %12.4f %12.2f\n", t.label, s.p50, s.p99, s.max, c.p50, c.p99, total);
  }
  return 0;
}
